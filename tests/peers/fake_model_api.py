#!/usr/bin/env python3
"""A model API of our own for the agent programs under test, on 127.0.0.1.

It speaks three wire formats, each streamed as server-sent events:
  POST .../messages           the Anthropic messages API (Claude Code)
  POST .../responses          the OpenAI responses API (Codex)
  POST .../chat/completions   OpenAI chat completions (Copilot)

What it answers is read from the last thing the user said, so that a test
chooses the model's behaviour with its prompt:
  [[run: COMMAND]]           a call of the agent's shell tool running COMMAND
  [[write: NAME: TEXT]]      a call of the agent's file tool writing TEXT to NAME
                             in the working directory; an agent without one gets
                             a shell command, which asks to leave the sandbox
                             where the tool offers that (Codex's
                             require_escalated), as a model does that knows
                             its sandbox keeps the working directory read-only
  [[http: STATUS]]           the request fails with that HTTP status
  [[hang]]                   a stream that starts an answer and never ends
  [[context: TOKENS]]        the plain answer, which reports TOKENS tokens of
                             context (Anthropic messages API only): a context
                             that full makes Claude Code compact it before it
                             sends the next prompt
  anything else              the plain answer "Fake answer: <the prompt>"
Once the request carries the result of a tool call, the answer is
"Fake answer after the tool: <first line of the result>". An agent that
compacts its context asks for a summary of the conversation; the answer is
"<summary>Fake summary of: <the user's words before the request></summary>".

Every request is appended to the log as one JSON line: method, path, headers
and body (parsed when it is JSON). The first line on standard output is the
port, once the socket listens.
"""

import argparse
import json
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MARK = re.compile(r"\[\[(run|write|http|hang)(?::\s*(.*?))?\]\]", re.S)
CONTEXT = re.compile(r"\[\[context:\s*(\d+)\]\]")


def text_of(content):
    """All the text of a message's content, in whatever shape it comes."""
    if content is None:
        return ""
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        return "\n".join(text_of(part) for part in content)
    if isinstance(content, dict):
        if content.get("type") in ("tool_result", "function_call_output"):
            return ""
        for key in ("text", "content"):
            if key in content:
                return text_of(content[key])
    return ""


def result_text(value):
    if isinstance(value, str):
        return value
    if isinstance(value, list):
        return "\n".join(result_text(part) for part in value)
    if isinstance(value, dict):
        for key in ("text", "content", "output"):
            if key in value:
                return result_text(value[key])
    return ""


def first_line(text):
    # Codex reports a command's output after a header of its own.
    if "\nOutput:\n" in text:
        text = text.split("\nOutput:\n", 1)[1]
    text = text.strip()
    return text.splitlines()[0] if text else ""


class Plan:
    """What to answer: a kind and its argument, read from the prompt."""

    def __init__(self, kind, argument="", prompt=""):
        self.kind = kind
        self.argument = argument
        self.prompt = prompt


# The instruction with which an agent asks the model to summarise the
# conversation when it compacts its context.
SUMMARY_REQUEST = "create a detailed summary of the conversation so far"


def summary_plan(messages):
    """The summary of a compaction, or None when the newest user message
    asks for none. It names what the user said before, so that a test can
    tell this summary from any other text."""
    last = messages[-1] if messages else None
    if not isinstance(last, dict) or SUMMARY_REQUEST not in text_of(last.get("content")):
        return None
    return Plan("answer", "<summary>Fake summary of: " + user_prompt(messages[:-1]) + "</summary>")


def plan_from(prompt, tool_output, has_tools):
    if tool_output is not None:
        return Plan("answer", "Fake answer after the tool: " + first_line(tool_output), prompt)
    found = MARK.search(prompt) if has_tools else None
    if found:
        return Plan(found.group(1), (found.group(2) or "").strip(), prompt)
    found = MARK.search(prompt)
    if found and found.group(1) == "http":
        return Plan("http", found.group(2).strip(), prompt)
    return Plan("answer", "Fake answer: " + prompt.strip(), prompt)


def context_tokens(plan):
    """The tokens of context an answer reports."""
    found = CONTEXT.search(plan.prompt)
    return int(found.group(1)) if found else 10


# --- Reading the three request shapes ---------------------------------------


def anthropic_plan(body):
    messages = body.get("messages") or []
    summary = summary_plan(messages)
    if summary:
        return summary
    last = messages[-1] if messages else {}
    tool_output = None
    if last.get("role") == "user" and isinstance(last.get("content"), list):
        for part in last["content"]:
            if isinstance(part, dict) and part.get("type") == "tool_result":
                tool_output = result_text(part.get("content"))
    return plan_from(user_prompt(messages), tool_output, bool(body.get("tools")))


def responses_plan(body):
    items = body.get("input") or []
    if isinstance(items, str):
        items = [{"role": "user", "content": items}]
    tool_output = None
    if items and isinstance(items[-1], dict) and items[-1].get("type") in (
        "function_call_output",
        "custom_tool_call_output",
    ):
        tool_output = result_text(items[-1].get("output"))
    return plan_from(user_prompt(items), tool_output, bool(body.get("tools")))


def chat_plan(body):
    messages = body.get("messages") or []
    tool_output = None
    if messages and messages[-1].get("role") == "tool":
        tool_output = result_text(messages[-1].get("content"))
    return plan_from(user_prompt(messages), tool_output, bool(body.get("tools")))


def user_prompt(messages):
    """The last words of the newest user message that has any."""
    for message in reversed(messages):
        if isinstance(message, dict) and message.get("role") == "user":
            words = last_words(message.get("content"))
            if words:
                return words
    return ""


def last_words(content):
    """The user's last words in a message's content. Claude Code sends a
    prompt that follows an interrupted turn in the same user message as the
    interrupted one, so only its last text part is what the user just said."""
    if isinstance(content, list):
        for part in reversed(content):
            words = user_words(text_of(part))
            if words:
                return words
        return ""
    return user_words(text_of(content))


def user_words(text):
    """The user's own words: agents add context in tags around them."""
    text = re.sub(r"<(system-reminder|environment_context|user_instructions|reminder|current_datetime)>.*?</\1>", "", text, flags=re.S)
    return text.strip()


# --- Choosing a tool and its arguments ----------------------------------------


def tool_names(body):
    names = []
    for tool in body.get("tools") or []:
        if not isinstance(tool, dict):
            continue
        name = tool.get("name") or (tool.get("function") or {}).get("name")
        if name:
            names.append(name)
    return names


SHELL_TOOLS = ["Bash", "shell_command", "exec_command", "shell", "bash"]
WRITE_TOOLS = ["Write", "create", "write_file", "apply_patch"]


def tool_call(plan, names, cwd):
    """The tool's name and arguments for a run or write plan, or None."""
    if plan.kind == "run":
        for name in SHELL_TOOLS:
            if name in names:
                return name, shell_arguments(name, plan.argument, cwd)
    if plan.kind == "write":
        file_name, _, text = plan.argument.partition(":")
        file_name, text = file_name.strip(), text.strip()
        for name in WRITE_TOOLS:
            if name in names:
                return name, write_arguments(name, file_name, text, cwd)
        # No file tool: the shell writes it.
        for name in SHELL_TOOLS:
            if name in names:
                command = "printf '%s\\n' " + quote(text) + " > " + quote(file_name)
                return name, shell_arguments(name, command, cwd, "Write " + file_name + " in the working directory")
    return None


def quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def shell_arguments(name, command, cwd, escalation=None):
    """The shell tool's arguments; `escalation`, when given, is the question
    that asks the user to run the command outside the sandbox."""
    if name == "Bash":
        return {"command": command, "description": "Run the command the test asked for"}
    if name == "shell":
        return {"command": ["bash", "-lc", command], "workdir": cwd}
    if name == "exec_command":
        arguments = {"cmd": command, "workdir": cwd}
        if escalation:
            arguments.update(sandbox_permissions="require_escalated", justification=escalation)
        return arguments
    if name == "bash":
        return {"command": command, "description": "Run the command the test asked for"}
    return {"command": command, "workdir": cwd}


def write_arguments(name, file_name, text, cwd):
    path = (cwd.rstrip("/") + "/" + file_name) if cwd else file_name
    if name == "Write":
        return {"file_path": path, "content": text + "\n"}
    if name == "create":
        return {"path": path, "file_text": text + "\n"}
    if name == "write_file":
        return {"path": path, "content": text + "\n"}
    return {"input": "*** Begin Patch\n*** Add File: " + file_name + "\n+" + text + "\n*** End Patch\n"}


def working_directory(body):
    """The working directory an agent tells the model about, if any."""
    blob = json.dumps(body)
    for pattern in (
        r"<cwd>(.*?)</cwd>",
        r"Primary working directory: ([^\\\n]+)",
        r"Working directory: ([^\\\n]+)",
        r"Current working directory: ([^\\\n]+)",
        r"current working directory is:? ?([^\\\n]+)",
    ):
        found = re.search(pattern, blob)
        if found:
            return found.group(1).strip().rstrip(".")
    return ""


# --- The server ----------------------------------------------------------------


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeModelApi/1"

    def log_message(self, *args):
        pass

    def record(self, body_text):
        try:
            body = json.loads(body_text) if body_text else None
        except ValueError:
            body = body_text
        entry = {
            "time": time.time(),
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body,
        }
        with self.server.log_lock:
            with open(self.server.log_path, "a") as log:
                log.write(json.dumps(entry) + "\n")
        return body

    def do_GET(self):
        self.record("")
        path = self.path.split("?")[0]
        if path.endswith("/models"):
            return self.send_json(200, models_listing())
        self.send_json(404, {"error": {"message": "not found", "type": "not_found"}})

    def do_HEAD(self):
        self.record("")
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        if self.headers.get("Content-Encoding", "") == "zstd":
            body = self.record("<zstd body>")
            return self.send_json(415, {"error": {"message": "compressed bodies are not read"}})
        body = self.record(raw.decode("utf-8", "replace"))
        if not isinstance(body, dict):
            body = {}
        path = self.path.split("?")[0]
        if path.endswith("/count_tokens"):
            return self.send_json(200, {"input_tokens": 10})
        if path.endswith("/messages"):
            return self.anthropic(body)
        if path.endswith("/responses"):
            return self.openai_responses(body)
        if path.endswith("/chat/completions"):
            return self.chat(body)
        self.send_json(404, {"error": {"message": "not found", "type": "not_found"}})

    # Plumbing.

    def send_json(self, status, value):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def start_events(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def event(self, name, value):
        text = ""
        if name:
            text += "event: " + name + "\n"
        text += "data: " + (value if isinstance(value, str) else json.dumps(value)) + "\n\n"
        self.wfile.write(text.encode())
        self.wfile.flush()

    def fail(self, plan):
        try:
            status = int(plan.argument)
        except ValueError:
            status = 500
        self.send_json(status, {"type": "error", "error": {"type": "api_error", "message": "Fake failure " + str(status)}})

    def hang(self):
        # Holds the stream open until the agent goes away.
        try:
            while True:
                time.sleep(0.2)
                self.wfile.write(b": still thinking\n\n")
                self.wfile.flush()
        except OSError:
            pass

    # The Anthropic messages API.

    def anthropic(self, body):
        plan = anthropic_plan(body)
        if plan.kind == "http":
            return self.fail(plan)
        call = tool_call(plan, tool_names(body), working_directory(body))
        model = body.get("model", "fake-model")
        if not body.get("stream"):
            content = [{"type": "text", "text": plan.argument if plan.kind == "answer" else "Fake answer."}]
            return self.send_json(200, {
                "id": "msg_fake", "type": "message", "role": "assistant", "model": model,
                "content": content, "stop_reason": "end_turn", "stop_sequence": None,
                "usage": {"input_tokens": 10, "output_tokens": 5},
            })
        self.start_events()
        self.event("message_start", {"type": "message_start", "message": {
            "id": "msg_fake_%d" % int(time.time() * 1000), "type": "message", "role": "assistant",
            "model": model, "content": [], "stop_reason": None, "stop_sequence": None,
            "usage": {"input_tokens": context_tokens(plan), "output_tokens": 1}}})
        if plan.kind == "hang":
            self.anthropic_text(0, "Fake answer begins")
            return self.hang()
        if call:
            name, arguments = call
            self.event("content_block_start", {"type": "content_block_start", "index": 0, "content_block": {
                "type": "tool_use", "id": "toolu_fake_%d" % int(time.time() * 1000), "name": name, "input": {}}})
            self.event("content_block_delta", {"type": "content_block_delta", "index": 0, "delta": {
                "type": "input_json_delta", "partial_json": json.dumps(arguments)}})
            self.event("content_block_stop", {"type": "content_block_stop", "index": 0})
            stop = "tool_use"
        else:
            self.anthropic_text(0, plan.argument if plan.kind == "answer" else "Fake answer: no such tool")
            self.event("content_block_stop", {"type": "content_block_stop", "index": 0})
            stop = "end_turn"
        self.event("message_delta", {"type": "message_delta", "delta": {"stop_reason": stop, "stop_sequence": None},
                                     "usage": {"output_tokens": 5}})
        self.event("message_stop", {"type": "message_stop"})

    def anthropic_text(self, index, text):
        self.event("content_block_start", {"type": "content_block_start", "index": index,
                                           "content_block": {"type": "text", "text": ""}})
        for piece in pieces(text):
            self.event("content_block_delta", {"type": "content_block_delta", "index": index,
                                               "delta": {"type": "text_delta", "text": piece}})

    # The OpenAI responses API.

    def openai_responses(self, body):
        plan = responses_plan(body)
        if plan.kind == "http":
            return self.fail(plan)
        call = tool_call(plan, tool_names(body), working_directory(body))
        response_id = "resp_fake_%d" % int(time.time() * 1000)
        model = body.get("model", "fake-model")
        base = {"id": response_id, "object": "response", "model": model, "created_at": int(time.time())}
        self.start_events()
        self.event("response.created", {"type": "response.created", "response": dict(base, status="in_progress", output=[])})
        if plan.kind == "hang":
            self.responses_text("Fake answer begins", done=False)
            return self.hang()
        if call:
            name, arguments = call
            custom = any(t.get("type") == "custom" and t.get("name") == name for t in body.get("tools") or [])
            if custom:
                item = {"type": "custom_tool_call", "id": "ctc_fake", "call_id": "call_fake_%d" % int(time.time() * 1000),
                        "name": name, "input": arguments["input"], "status": "completed"}
            else:
                item = {"type": "function_call", "id": "fc_fake", "call_id": "call_fake_%d" % int(time.time() * 1000),
                        "name": name, "arguments": json.dumps(arguments), "status": "completed"}
            self.event("response.output_item.added", {"type": "response.output_item.added", "output_index": 0, "item": item})
            self.event("response.output_item.done", {"type": "response.output_item.done", "output_index": 0, "item": item})
            output = [item]
        else:
            output = [self.responses_text(plan.argument if plan.kind == "answer" else "Fake answer: no such tool")]
        self.event("response.completed", {"type": "response.completed", "response": dict(
            base, status="completed", output=output,
            usage={"input_tokens": 10, "input_tokens_details": {"cached_tokens": 0}, "output_tokens": 5,
                   "output_tokens_details": {"reasoning_tokens": 0}, "total_tokens": 15})})

    def responses_text(self, text, done=True):
        item = {"type": "message", "id": "msg_fake", "role": "assistant", "status": "in_progress", "content": []}
        self.event("response.output_item.added", {"type": "response.output_item.added", "output_index": 0, "item": item})
        self.event("response.content_part.added", {"type": "response.content_part.added", "item_id": "msg_fake",
                                                    "output_index": 0, "content_index": 0,
                                                    "part": {"type": "output_text", "text": "", "annotations": []}})
        for piece in pieces(text):
            self.event("response.output_text.delta", {"type": "response.output_text.delta", "item_id": "msg_fake",
                                                      "output_index": 0, "content_index": 0, "delta": piece})
        if not done:
            return None
        item = dict(item, status="completed", content=[{"type": "output_text", "text": text, "annotations": []}])
        self.event("response.output_text.done", {"type": "response.output_text.done", "item_id": "msg_fake",
                                                 "output_index": 0, "content_index": 0, "text": text})
        self.event("response.output_item.done", {"type": "response.output_item.done", "output_index": 0, "item": item})
        return item

    # OpenAI chat completions.

    def chat(self, body):
        plan = chat_plan(body)
        if plan.kind == "http":
            return self.fail(plan)
        call = tool_call(plan, tool_names(body), working_directory(body))
        model = body.get("model", "fake-model")
        chunk_id = "chatcmpl_fake_%d" % int(time.time() * 1000)

        def chunk(delta, finish=None):
            return {"id": chunk_id, "object": "chat.completion.chunk", "created": int(time.time()), "model": model,
                    "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}

        if not body.get("stream"):
            message = {"role": "assistant", "content": plan.argument if plan.kind == "answer" else "Fake answer."}
            return self.send_json(200, {"id": chunk_id, "object": "chat.completion", "created": int(time.time()),
                                        "model": model, "choices": [{"index": 0, "message": message,
                                                                     "finish_reason": "stop"}],
                                        "usage": {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15}})
        self.start_events()
        self.event(None, chunk({"role": "assistant", "content": ""}))
        if plan.kind == "hang":
            self.event(None, chunk({"content": "Fake answer begins"}))
            return self.hang()
        if call:
            name, arguments = call
            self.event(None, chunk({"tool_calls": [{"index": 0, "id": "call_fake_%d" % int(time.time() * 1000),
                                                    "type": "function",
                                                    "function": {"name": name, "arguments": json.dumps(arguments)}}]}))
            self.event(None, chunk({}, "tool_calls"))
        else:
            for piece in pieces(plan.argument if plan.kind == "answer" else "Fake answer: no such tool"):
                self.event(None, chunk({"content": piece}))
            self.event(None, chunk({}, "stop"))
        usage = {"id": chunk_id, "object": "chat.completion.chunk", "created": int(time.time()), "model": model,
                 "choices": [], "usage": {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15}}
        self.event(None, usage)
        self.event(None, "[DONE]")


def pieces(text):
    """The answer in a few deltas, as a model streams it."""
    words = text.split(" ")
    return [w + (" " if i < len(words) - 1 else "") for i, w in enumerate(words)]


def models_listing():
    model = {"id": "fake-model", "object": "model", "created": 0, "owned_by": "tidewharf",
             "display_name": "Fake model", "type": "model"}
    return {"object": "list", "data": [model], "models": [], "has_more": False,
            "first_id": "fake-model", "last_id": "fake-model"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--log", required=True, help="the file that every request is appended to")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.log_path = args.log
    server.log_lock = threading.Lock()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
