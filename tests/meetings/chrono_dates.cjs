// The oracle of the due-date table: chrono-node reads each phrase (stdin: {"ref": [y, m, d, h, min],
// "phrases": [...]}) forward from the reference in local time and prints, per phrase, null or
// {"date": "YYYY-MM-DD", "time": "HH:MM", "timeCertain": bool}.
const chrono = require(process.argv[2] + '/chrono-node');
let input = '';
process.stdin.on('data', (c) => (input += c));
process.stdin.on('end', () => {
  const { ref, phrases } = JSON.parse(input);
  const at = new Date(ref[0], ref[1] - 1, ref[2], ref[3], ref[4]);
  const pad = (n) => String(n).padStart(2, '0');
  const out = phrases.map((t) => {
    const r = chrono.parse(t, at, { forwardDate: true })[0];
    if (!r) return null;
    const d = r.start.date();
    return { date: `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`,
             time: `${pad(d.getHours())}:${pad(d.getMinutes())}`, timeCertain: r.start.isCertain('hour') };
  });
  process.stdout.write(JSON.stringify(out));
});
