// Prints a sign-in token of the store's owner, signed in the way the tests sign in.
//   node owner-token.mjs URL EMAIL PASSWORD
import { signIn } from '../../tests/e2e/lib/store-client.mjs';

const [url, email, password] = process.argv.slice(2);
const { token } = await signIn({ url }, email, 'owner', password);
process.stdout.write(token + '\n');
