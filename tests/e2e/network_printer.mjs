// A receipt printer on the shop's network: port 9100 of a 10.x address inside a network
// namespace of the test; every connection's bytes are kept in a file of their own.
import assert from 'node:assert/strict';
import { execFileSync, execSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// `subnet`: the third number of 10.201.x, one per test file (they run side by side).
export async function startNetworkPrinter(subnet) {
  const ns = `tiqp${process.pid}`;
  const veth = `tp${process.pid % 100000}`;
  const host = `10.201.${subnet}.2`;
  try {
    execSync([
      `ip netns add ${ns}`, `ip link add ${veth}a type veth peer name ${veth}b`, `ip link set ${veth}b netns ${ns}`,
      // Without IPv6 the link settles at once: a browser seeing addresses appear later drops
      // its requests in flight (ERR_NETWORK_CHANGED).
      `sysctl -qw net.ipv6.conf.${veth}a.disable_ipv6=1`,
      `ip addr add 10.201.${subnet}.1/24 dev ${veth}a`, `ip link set ${veth}a up`,
      `ip netns exec ${ns} ip addr add ${host}/24 dev ${veth}b`, `ip netns exec ${ns} ip link set ${veth}b up`,
    ].join(' && '), { stdio: 'pipe' });
  } catch (e) {
    return { error: String(e.stderr || e), stop() {} };
  }
  const printed = mkdtempSync(join(tmpdir(), 'tiquel-printer-'));
  const script = [
    'import socket,sys,os', 's=socket.socket()', 's.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)',
    `s.bind(('${host}',9100))`, 's.listen(4)', "open(os.path.join(sys.argv[1],'ready'),'w').close()", 'n=0',
    'while True:', ' c,_=s.accept()', " data=b''", ' while True:', '  b=c.recv(65536)', '  if not b: break', '  data+=b',
    ' n+=1', " open(os.path.join(sys.argv[1],'part'),'wb').write(data)",
    " os.rename(os.path.join(sys.argv[1],'part'), os.path.join(sys.argv[1],'job%d.bin' % n))",
  ].join('\n');
  const child = spawn('ip', ['netns', 'exec', ns, '/usr/bin/python3', '-c', script, printed], { stdio: 'inherit' });
  for (let i = 0; i < 100 && !existsSync(join(printed, 'ready')); i++) await new Promise((r) => setTimeout(r, 100));
  const jobs = () => readdirSync(printed).filter((f) => f.startsWith('job')).sort((a, b) => parseInt(a.slice(3), 10) - parseInt(b.slice(3), 10));
  return {
    error: '',
    address: `${host}:9100`,
    jobs,
    // The n-th job as the printer understood it (lines, cuts, pulses).
    async waitForJob(n) {
      for (let i = 0; i < 200 && jobs().length < n; i++) await new Promise((r) => setTimeout(r, 100));
      assert.ok(jobs().length >= n, `la impresora no recibio el trabajo ${n}`);
      const decoder = new URL('../tools/escpos_decode.py', import.meta.url).pathname;
      return JSON.parse(execFileSync('/usr/bin/python3', [decoder, join(printed, `job${n}.bin`)]).toString());
    },
    stop() {
      child.kill('SIGKILL');
      try { execSync(`ip netns del ${ns}; ip link del ${veth}a`, { stdio: 'ignore' }); } catch { /* already gone */ }
      rmSync(printed, { recursive: true, force: true });
    },
  };
}
