func twice(_ x: Int) -> Int {
  return x * 2
}
func greet(name: String, times: Int = 1) -> String {
  var out = ""
  var i = 0
  while i < times {
    out += "hello \(name) "
    i += 1
  }
  return out
}
let g = greet(name: "a", times: twice(2))
do {
  fail()
} catch {
  click()
}
try click()
let r = getNumber() ?? 0
let f = 2.5 / 0.5 - Double(r)
let ok = (r > 1) && !(f < 2)
var flag: Bool? = nil
guard let k = flag else {
  nothing()
}
