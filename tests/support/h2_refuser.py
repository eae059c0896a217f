"""An HTTPS server on 127.0.0.1 that speaks HTTP/2 only and refuses every
stream (RST_STREAM REFUSED_STREAM), for a test.

    h2_refuser.py KEY CERTIFICATE

Prints its port, then "connection" for each connection it accepts.
"""

import socket
import ssl
import struct
import sys
import threading


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(
        ">I", stream) + payload


def serve(context, connection):
    try:
        tls = context.wrap_socket(connection, server_side=True)
        pending = b""

        def take(count):
            nonlocal pending
            while len(pending) < count:
                data = tls.recv(65536)
                if not data:
                    raise EOFError
                pending += data
            taken, pending = pending[:count], pending[count:]
            return taken

        take(24)  # the client's preface
        tls.sendall(frame(4, 0, 0))  # our SETTINGS
        while True:
            head = take(9)
            length = struct.unpack(">I", b"\0" + head[:3])[0]
            kind, flags = head[3], head[4]
            stream = struct.unpack(">I", head[5:9])[0] & 0x7FFFFFFF
            take(length)
            if kind == 4 and not flags & 1:  # SETTINGS: acknowledged
                tls.sendall(frame(4, 1, 0))
            elif kind == 1:  # HEADERS: the stream is refused (7)
                tls.sendall(frame(3, 0, stream, struct.pack(">I", 7)))
            elif kind == 6 and not flags & 1:  # PING
                tls.sendall(frame(6, 1, 0, b"\0" * 8))
    except (OSError, EOFError, ssl.SSLError):
        pass


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[1])
    context.set_alpn_protocols(["h2"])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print(listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        print("connection", flush=True)
        threading.Thread(target=serve, args=(context, connection), daemon=True).start()


if __name__ == "__main__":
    main()
