// What the Windows tests that publish through a local zuvo-store share: the skip when there
// is nothing to publish to or no private key for this build's release key, and Wine's name
// for a path.
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

const SKIP = 77;  // CTest's SKIP_RETURN_CODE for these tests

// Ends the test as skipped, with a line saying why, unless both files are there; then points
// the store helpers at the store's build folder.
export function requireStoreAndKey(storeProgram, devKeyFile) {
  if (!existsSync(storeProgram)) {
    console.log(`skipped: no zuvo-store at ${storeProgram} (build the Linux build first)`);
    process.exit(SKIP);
  }
  if (!existsSync(devKeyFile)) {
    console.log('skipped: this build names a release public key whose private key is not here');
    process.exit(SKIP);
  }
  process.env.ZUVO_BUILD = path.dirname(storeProgram);
}

const run = promisify(execFile);
export const windowsPath = async (unix) => (await run('winepath', ['-w', unix], { encoding: 'utf8' })).stdout.trim();
