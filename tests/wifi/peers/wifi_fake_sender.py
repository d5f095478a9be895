#!/usr/bin/env python3
"""A misbehaving Wi-Fi transfer sender: GET /getFile/ answers as the file-uuid header says.

Prints "READY <port>" once listening and "HEADERS <json>" for every request it reads.
Usage: wifi_fake_sender.py <size>
"""
import gzip
import json
import socket
import struct
import sys
import threading

SIZE = int(sys.argv[1])
BODY = bytes((i * 7) % 251 for i in range(SIZE))


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    lines = data.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return lines[0], headers


def answer(conn, port):
    request = read_request(conn)
    if request is None:
        return
    line, headers = request
    print("HEADERS " + json.dumps({"line": line, **headers}), flush=True)
    mode = headers.get("file-uuid", "")
    if mode == "ok":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % SIZE + BODY)
    elif mode == "wronglen":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % (SIZE + 1) + BODY + b"x")
    elif mode == "nolen":
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + BODY)
    elif mode in ("404", "500"):
        conn.sendall(b"HTTP/1.1 %s Nope\r\nContent-Length: 0\r\n\r\n" % mode.encode())
    elif mode in ("404page", "500page", "503gzip"):
        # An error page as long as the offered file (the inflated page for the gzip one).
        page = (b"<html><body>" + b"." * SIZE)[: SIZE - 14] + b"</body></html>"
        encoding = b""
        if mode == "503gzip":
            page = gzip.compress(page)
            encoding = b"Content-Encoding: gzip\r\n"
        conn.sendall(b"HTTP/1.1 %s Nope\r\n%sContent-Length: %d\r\n\r\n"
                     % (mode[:3].encode(), encoding, len(page)) + page)
    elif mode == "206":
        conn.sendall(b"HTTP/1.1 206 Partial Content\r\nContent-Length: %d\r\n"
                     b"Content-Range: bytes 0-%d/%d\r\n\r\n" % (SIZE, SIZE - 1, SIZE) + BODY)
    elif mode == "302":
        conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:%d/elsewhere\r\n"
                     b"Content-Length: 0\r\n\r\n" % port)
    elif mode == "reset":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % SIZE + BODY[: SIZE // 2])
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    port = server.getsockname()[1]
    print("READY %d" % port, flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=answer, args=(conn, port), daemon=True).start()


main()
