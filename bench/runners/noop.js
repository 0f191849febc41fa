// The runner benchmark's prelude and loop in node: the same prelude evaluated in a fresh context,
// and 1,000 calls of a no-op host function (node's own C++ boundary is not reachable from a script,
// so a plain function stands in; the figure is the engine's floor, not a bridge).
const vm = require('vm');
const prelude = require('fs').readFileSync(process.argv[2], 'utf8');
function median(xs) { xs.sort((a, b) => a - b); return xs[Math.floor(xs.length / 2)]; }
const creates = [];
for (let r = 0; r < 200; ++r) {
  const t = process.hrtime.bigint();
  const context = vm.createContext({});
  vm.runInContext(prelude, context);
  creates.push(Number(process.hrtime.bigint() - t) / 1e6);
}
const context = vm.createContext({noop: () => undefined});
const loop = vm.compileFunction('for (let i = 0; i < 1000; ++i) noop(i);', [], {parsingContext: context});
const calls = [];
for (let r = 0; r < 200; ++r) {
  const t = process.hrtime.bigint();
  loop();
  calls.push(Number(process.hrtime.bigint() - t) / 1e3 / 1000);
}
console.log(JSON.stringify({createMs: median(creates), callUs: median(calls)}));
