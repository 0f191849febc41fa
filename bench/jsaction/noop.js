// The native round trip's loop in node: a fresh vm context with a synchronous host function, the
// same loop of 1,000 calls with an object argument, and the context with one evaluation.
const vm = require('vm');
function median(xs) { xs.sort((a, b) => a - b); return xs[Math.floor(xs.length / 2)]; }
const creates = [];
for (let r = 0; r < 200; ++r) {
  const t = process.hrtime.bigint();
  const natives = {};
  for (let i = 0; i < 54; ++i) natives['p' + i] = (args) => [];
  const context = vm.createContext(natives);
  vm.runInContext('(function(){ return 1+1\n})()', context);
  creates.push(Number(process.hrtime.bigint() - t) / 1e6);
}
const context = vm.createContext({noop: (args) => []});
const calls = [];
for (let r = 0; r < 200; ++r) {
  const t = process.hrtime.bigint();
  vm.runInContext('for (let i = 0; i < 1000; ++i) noop({i: i});', context);
  calls.push(Number(process.hrtime.bigint() - t) / 1e3 / 1000);
}
console.log(JSON.stringify({createMs: median(creates), callUs: median(calls)}));
