let label = getText()
let count = getNumber()
for item in bareList() {
  click(at: item, clickType: "left")
}
let nestedResult = nested()
let value = failWithValue()
state()
switch count {
case 7:
  click()
default:
  fail()
}
let closure = { (x: Int) -> Int in x + 1 }
let mapped = [1, 2].map { $0 * 3 }
Print(label, count, mapped)
