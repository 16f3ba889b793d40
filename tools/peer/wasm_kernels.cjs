// Times the module kit's kernels as wasm in this Node's V8 (run with V8's flags to
// pick the tier): node [flags] wasm_kernels.cjs yagame.wasm repetitions name:command:size...
// Prints one line per kernel: name, the median CPU seconds of one call, the result.
'use strict';
const fs = require('fs');

const [wasmPath, repsText, ...kernels] = process.argv.slice(2);
const wasmModule = new WebAssembly.Module(fs.readFileSync(wasmPath));
const instance = new WebAssembly.Instance(wasmModule, {
    // The one system call the kernels make (number 4 in the engine's table).
    env: { trap_Add3: (a, b, c) => (a + b + c) | 0 },
});
const vmMain = instance.exports.vmMain;

function cpuSeconds() {
    const u = process.cpuUsage();
    return (u.user + u.system) / 1e6;
}

const reps = Number(repsText);
for (const k of kernels) {
    const [name, command, size] = k.split(':');
    const cmd = Number(command), n = Number(size);
    let result = vmMain(cmd, n, 0, 0);
    // Warm up for 0.3 s (tiers compile in the background), then time repetitions of 0.2 s.
    let calls = 1;
    for (let t0 = cpuSeconds(); cpuSeconds() - t0 < 0.3;)
        result = vmMain(cmd, n, 0, 0);
    const times = [];
    for (let r = 0; r < reps; r++) {
        let done = 0;
        const t0 = cpuSeconds();
        let t = t0;
        while (t - t0 < 0.2) {
            for (let i = 0; i < calls; i++)
                result = vmMain(cmd, n, 0, 0);
            done += calls;
            t = cpuSeconds();
            if (t - t0 < 0.02)
                calls *= 2;
        }
        times.push((t - t0) / done);
    }
    times.sort((a, b) => a - b);
    const mid = times.length >> 1;
    const median = times.length % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
    console.log(`${name} ${median} ${result}`);
}
