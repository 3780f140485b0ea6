#!/usr/bin/env python3
"""Runs the Copilot CLI for the server and points its sessions at our model API.

Copilot ignores its provider environment for sessions opened over JSON-RPC,
so this wrapper sits between the server and the real program (named by
TIDEWHARF_PEERS_COPILOT), passes every message through unchanged and adds a
`provider` object (the fake model API of COPILOT_PROVIDER_BASE_URL) and the
model (COPILOT_MODEL) to `session.create` and `session.resume`. Messages are
framed with Content-Length headers both ways.
"""

import json
import os
import subprocess
import sys
import threading


def read_message(stream):
    """One framed message's body, or None at the end of the stream."""
    length = None
    while True:
        line = stream.readline()
        if not line:
            return None
        line = line.rstrip(b"\r\n")
        if not line:
            if length is None:
                continue
            break
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    return stream.read(length)


def write_message(stream, body):
    stream.write(b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
    stream.flush()


def with_provider(body):
    try:
        message = json.loads(body)
    except ValueError:
        return body
    if not isinstance(message, dict) or message.get("method") not in ("session.create", "session.resume"):
        return body
    params = message.setdefault("params", {})
    if isinstance(params, dict):
        params["provider"] = {
            "type": "openai",
            "wireApi": "completions",
            "baseUrl": os.environ["COPILOT_PROVIDER_BASE_URL"],
            "apiKey": "fake-key",
        }
        params.setdefault("model", os.environ.get("COPILOT_MODEL", "fake-model"))
    return json.dumps(message).encode()


def main():
    child = subprocess.Popen([os.environ["TIDEWHARF_PEERS_COPILOT"]] + sys.argv[1:],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def to_server():
        while True:
            body = read_message(child.stdout)
            if body is None:
                break
            write_message(sys.stdout.buffer, body)

    answers = threading.Thread(target=to_server, daemon=True)
    answers.start()
    while True:
        body = read_message(sys.stdin.buffer)
        if body is None:
            break
        try:
            write_message(child.stdin, with_provider(body))
        except BrokenPipeError:
            break
    try:
        child.stdin.close()
    except BrokenPipeError:
        pass
    code = child.wait()
    answers.join()
    sys.exit(code)


if __name__ == "__main__":
    main()
