#!/usr/bin/env python3
"""Starts a headless Chromium on a fresh profile and prints the text of its
chrome://policy page (the policies it read, their values and status), read
through the DevTools protocol on the loopback interface once it shows the
awaited text, or after a minute.

usage: chromium_policy.py <chromium program> <fresh profile directory> <text awaited>
Exit 0 with the page's text on standard output; 1 with why on standard error.
Every wait is bounded; the browser is stopped whatever happens.
"""
import base64
import json
import os
import socket
import struct
import subprocess
import sys
import time
import urllib.request

WAIT_SECONDS = 60


def fail(why):
    print("chromium_policy: " + why, file=sys.stderr)
    sys.exit(1)


class DevTools:
    """The smallest WebSocket client the protocol needs: text frames, masked
    as a client's must be, answers matched by id."""

    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT_SECONDS)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                fail("the DevTools socket closed during the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            fail("the DevTools handshake was refused: " + head.split(b"\r\n", 1)[0].decode())
        self.buffer = head.split(b"\r\n\r\n", 1)[1]
        self.next_id = 0

    def _read(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                fail("the DevTools socket closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def _frame(self):
        first, second = self._read(2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._read(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._read(8))[0]
        return first & 0x0F, self._read(length)

    def call(self, method, params=None):
        self.next_id += 1
        payload = json.dumps({"id": self.next_id, "method": method,
                              "params": params or {}}).encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)
        message = b""
        while True:
            opcode, data = self._frame()
            message += data
            if opcode == 0x8:
                fail("the DevTools socket was closed by the browser")
            if opcode in (0x1, 0x0):
                try:
                    answer = json.loads(message)
                except ValueError:
                    continue  # a fragmented message: read on
                message = b""
                if answer.get("id") == self.next_id:
                    if "error" in answer:
                        fail(f"{method}: {answer['error']}")
                    return answer["result"]


def main():
    if len(sys.argv) != 4:
        fail("usage: chromium_policy.py <chromium program> <fresh profile directory> <text awaited>")
    program, profile, want = sys.argv[1], sys.argv[2], sys.argv[3]
    browser = subprocess.Popen(
        [program, "--headless=new", "--no-sandbox", "--no-first-run", "--disable-gpu",
         "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
         "--user-data-dir=" + profile, "about:blank"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        port_file = os.path.join(profile, "DevToolsActivePort")
        deadline = time.monotonic() + WAIT_SECONDS
        while not (os.path.exists(port_file) and len(open(port_file).read().split("\n")) >= 2):
            if browser.poll() is not None:
                fail("chromium ended before it listened: " + browser.stderr.read().decode()[-800:])
            if time.monotonic() > deadline:
                fail("no DevToolsActivePort after %d s" % WAIT_SECONDS)
            time.sleep(0.2)
        port = int(open(port_file).read().split("\n")[0])
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list",
                                    timeout=WAIT_SECONDS) as answer:
            pages = [t for t in json.load(answer) if t.get("type") == "page"]
        if not pages:
            fail("no page to drive")
        path = "/" + pages[0]["webSocketDebuggerUrl"].split("/", 3)[3]
        tools = DevTools(port, path)
        tools.call("Page.navigate", {"url": "chrome://policy"})
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            here = tools.call("Runtime.evaluate", {
                "expression": "location.href + ' ' + document.readyState",
                "returnByValue": True}).get("result", {}).get("value", "")
            if here == "chrome://policy/ complete":
                break
            if time.monotonic() > deadline:
                fail("chrome://policy did not load: " + str(here))
            time.sleep(0.2)
        # The page's table as a reader sees it, shadow roots included: the
        # policies the browser read, with their values and status.
        expression = ("(function text(node) { let s = '';"
                      " if (node.shadowRoot) s += text(node.shadowRoot);"
                      " for (const c of node.childNodes)"
                      "   s += c.nodeType === 3 ? c.textContent.trim() + ' ' : text(c);"
                      " return s; })(document.body)")
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            value = tools.call("Runtime.evaluate", {"expression": expression,
                                                    "returnByValue": True}
                               ).get("result", {}).get("value", "")
            if want in value or time.monotonic() > deadline:
                print(" ".join(value.split()))
                return
            time.sleep(0.5)
    finally:
        browser.terminate()
        try:
            browser.wait(timeout=15)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait(timeout=15)


if __name__ == "__main__":
    main()
