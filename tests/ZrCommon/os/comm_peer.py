#!/usr/bin/env python3
"""The far side of the socket tests, written with Python's socket module.

Each mode prints the port it uses on its first line, then plays its part;
it exits non-zero when what it received is not what the test sent."""
import socket
import sys

BIG = bytes(i % 251 for i in range(70000))


def say(port):
    print(port, flush=True)


def recv_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def tcp_server():
    # Takes 70000 bytes, sends them back reversed, then 40 bytes, and closes.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        s.listen(1)
        say(s.getsockname()[1])
        conn, _ = s.accept()
        with conn:
            data = recv_exactly(conn, len(BIG))
            if data != BIG:
                sys.exit("tcp-server: wrong data")
            conn.sendall(data[::-1])
            conn.sendall(b"x" * 40)
    return 0


def tcp_client(port):
    # Connects to the library's server, sends 70000 bytes, expects them back.
    with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
        say(c.getsockname()[1])
        c.sendall(BIG)
        back = recv_exactly(c, len(BIG))
        if back != BIG:
            sys.exit("tcp-client: wrong echo")
    return 0


def udp_client_peer():
    # The library's UDP client binds any address at this port, so this side
    # binds another loopback address with the same port.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.2", 0))
        s.settimeout(10)
        say(s.getsockname()[1])
        data, sender = s.recvfrom(65536)
        if data != b"hello":
            sys.exit("udp-client-peer: wrong datagram")
        s.sendto(b"world!", sender)
    return 0


def udp_server_peer():
    # The library's UDP server writes first; the answer comes from a second
    # socket, and the server's next datagram must go there.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s, \
            socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as other:
        s.bind(("127.0.0.1", 0))
        other.bind(("127.0.0.1", 0))
        s.settimeout(10)
        other.settimeout(10)
        say(s.getsockname()[1])
        data, sender = s.recvfrom(65536)
        if data != b"hello":
            sys.exit("udp-server-peer: wrong datagram")
        other.sendto(b"reply from the other socket", sender)
        other.sendto(b"reply from the other socket", sender)
        data, _ = other.recvfrom(65536)
        if data != b"answer":
            sys.exit("udp-server-peer: the answer went elsewhere")
    return 0


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "tcp-server":
        sys.exit(tcp_server())
    if mode == "tcp-client":
        sys.exit(tcp_client(int(sys.argv[2])))
    if mode == "udp-client-peer":
        sys.exit(udp_client_peer())
    if mode == "udp-server-peer":
        sys.exit(udp_server_peer())
    sys.exit("unknown mode " + mode)
