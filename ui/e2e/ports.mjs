// A TCP port free on every address of this machine, for a server a test starts: a fixed one
// (the phone remote's 3412, say) may be taken by another run or the user's own copy.

import { once } from "node:events";
import net from "node:net";

export async function freePort() {
  const server = net.createServer();
  server.listen(0, "0.0.0.0");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  await once(server, "close");
  return port;
}
