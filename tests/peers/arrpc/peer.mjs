// Runs arrpc's Discord IPC server as an independent peer for the Discord suites. It listens in
// its own XDG_RUNTIME_DIR (set by the test) and, with ARRPC_NO_PROCESS_SCANNING=1, on loopback
// only. Prints "ready" once it listens, every accepted handshake as one line
// "connection {"clientId": ...}" and every activity it receives as one line "activity <json>";
// arrpc's own log lines start with "[" and are ignored by the test.
import Server from 'arrpc';

const server = await new Server();
server.on('connection', (socket) =>
    process.stdout.write(`connection ${JSON.stringify({ clientId: socket.clientId })}\n`));
server.on('activity', (data) => process.stdout.write(`activity ${JSON.stringify(data)}\n`));
process.stdout.write('ready\n');

process.on('SIGTERM', () => process.exit(0));
process.on('SIGINT', () => process.exit(0));
