var s = 0
for x in [1, 2, 3] where x > 1 {
  s += x
}
var a = [1, 2, 3]
a[0] = 5
let b = a[2]
var d = ["k": "v"]
let m = [1: 2]
let v = m[1]
var l = [1]
l.append(2)
let n = l.count
let e = l.isEmpty
if n > 1, e == false {
  click()
} else {
  getText()
}
if let t = getText() {
  let w = t + " world"
  Print("\(w) and \(n)")
}
