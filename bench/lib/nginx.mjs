// nginx on a free loopback port serving the files under `root` as JSON by default, as the
// store benches' baseline. Gives its address and its process (kill it when done).
import { spawn } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';

import { freePort } from '../../tests/e2e/lib/pages.mjs';

export async function startStaticNginx({ work, root, probe, keepaliveRequests = 1000 }) {
  const port = await freePort();
  const conf = path.join(work, 'nginx.conf');
  await writeFile(conf, `user root;
worker_processes auto;
daemon off;
pid ${work}/nginx.pid;
error_log ${work}/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_requests ${keepaliveRequests};
  client_body_temp_path ${work}/nginx-body;
  proxy_temp_path ${work}/nginx-proxy;
  fastcgi_temp_path ${work}/nginx-fastcgi;
  uwsgi_temp_path ${work}/nginx-uwsgi;
  scgi_temp_path ${work}/nginx-scgi;
  server { listen 127.0.0.1:${port}; root ${root}; default_type application/json; }
}
`);
  const process = spawn('nginx', ['-c', conf, '-p', work], { stdio: 'inherit' });
  const url = `http://127.0.0.1:${port}`;
  // Ready once `probe` (a path under root) is served.
  for (let i = 0; i < 50; i++) {
    try {
      if ((await fetch(url + probe)).ok) break;
    } catch {}
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return { url, process };
}
