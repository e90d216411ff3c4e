// A loopback proxy in front of the store that shapes game downloads to a rate, as a slow
// line would: every other answer passes at once. It logs each download request (game id and
// Range) and the bytes it sent, and the rate may change while downloads run.
import net from 'node:net';

export function startShapedProxy(target, { rate = 1024 * 1024 } = {}) {
  const { port: targetPort } = new URL(target);
  const state = { rate, downloads: [], sockets: new Set(), sent: [] };
  // Bytes of downloads that went out over the last `ms` milliseconds, a second: what the
  // line really gave, which a busy machine can hold below `rate`.
  state.rateOver = (ms) => {
    const since = Date.now() - ms;
    return state.sent.filter(([at]) => at >= since).reduce((sum, [, bytes]) => sum + bytes, 0) / (ms / 1000);
  };
  const server = net.createServer((client) => {
    const upstream = net.connect(Number(targetPort), '127.0.0.1');
    state.sockets.add(client);
    let download = false;
    const queue = [];
    let pumping = false;
    // Pieces of 16 KiB, each followed by the pause the rate asks for (read at each piece).
    const pump = () => {
      if (pumping) return;
      pumping = true;
      const step = () => {
        if (!queue.length || client.destroyed) {
          pumping = false;
          if (!queue.length && upstream.readableEnded) client.end();
          return;
        }
        let piece = queue.shift();
        if (piece.length > 16384) {
          queue.unshift(piece.subarray(16384));
          piece = piece.subarray(0, 16384);
        }
        client.write(piece);
        state.sent.push([Date.now(), piece.length]);
        if (state.sent.length > 4096) state.sent.splice(0, 2048);
        setTimeout(step, state.rate > 0 ? (piece.length / state.rate) * 1000 : 0);
      };
      step();
    };
    client.on('data', (chunk) => {
      const text = chunk.toString('latin1');
      const asked = /^GET \/api\/download\/([^/ ]+)\//.exec(text);
      if (asked) {
        download = true;
        state.downloads.push({ id: asked[1], range: /\r\nrange: ([^\r]*)/i.exec(text)?.[1] ?? '', at: Date.now() });
      }
      upstream.write(chunk);
    });
    upstream.on('data', (chunk) => {
      if (!download) return client.write(chunk);
      queue.push(chunk);
      pump();
    });
    const close = () => {
      client.destroy();
      upstream.destroy();
      state.sockets.delete(client);
    };
    client.on('error', close);
    upstream.on('error', close);
    client.on('close', close);
    upstream.on('end', () => { if (!queue.length && !pumping) client.end(); });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    state.url = `http://127.0.0.1:${server.address().port}`;
    state.close = () => new Promise((done) => {
      for (const socket of state.sockets) socket.destroy();
      server.close(done);
    });
    resolve(state);
  }));
}
