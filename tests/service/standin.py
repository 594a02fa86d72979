#!/usr/bin/env python3
"""A stand-in for the web vault service and the update server, for tests.

Python standard library only. Listens on 127.0.0.1 (port 0 unless --port is
given), over TLS with the given certificate and key or over plain HTTP with
--plain, and prints "PORT <n>" on its first line of output once it listens.

The core here knows nothing of any action. Every file named routes_*.py next
to this one is imported and its register(service) adds actions (POST
/api.php?action=<name>) with @service.action(name) and plain routes with
@service.route(method, path). Test-only routes live under /_test/:

  POST /_test/reset            forget every account, session, fault and log line
  POST /_test/seed             {"accounts": [...], "shares": [...]} (see routes_vault.py)
  POST /_test/fault            inject a fault (see Fault below)
  POST /_test/fault/clear      drop every fault not used up yet
  POST /_test/clock            {"now": seconds} fixes the service's clock; null frees it
  POST /_test/config           {"version": "...", ...} service settings
  GET  /_test/log              the request log: method, path, action, headers, body, json
  POST /_test/log/clear        empties the request log
  GET  /_test/state            everything the service stores
"""

import argparse
import glob
import importlib.util
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 64 << 20
MAX_LOG = 20000


class Reply(Exception):
    """Ends a handler with this status and JSON answer."""

    def __init__(self, status, answer):
        super().__init__(status)
        self.status = status
        self.answer = answer


def refuse(status, error, **extra):
    answer = {"error": error}
    answer.update(extra)
    raise Reply(status, answer)


class Fault:
    """One injected fault, matched against an action name or a path.

    {"action": "sync"} or {"path": "/tessarydesk/latest.json"}, then "kind":
      status    answer "status" with the JSON "json" (default {"error": "error"})
      raw       answer "status" (default 200) with the raw text "body" and
                "contentType" (default text/html)
      redirect  answer "status" (default 302) with Location "location"
      trickle   answer "status" (default 200) with "body" (default "{}"), one
                byte every "delay" seconds after the headers
      stall     wait "delay" seconds before answering anything, then answer
      drop      close the connection without answering
      lost      run the action, then close the connection without answering
                (the action took effect, its answer never arrived)
      close     answer as usual (keeping the connection open as far as the
                client can tell), then close the connection (over TLS with
                a close alert first), as a server does at the end of its
                keep-alive time; GET /_test/log
                counts these in "closed" once the connection is shut
      missing   run the action, then remove the member "field" of its answer
      replace   run the action, then merge the members of "json" into its answer
    "times": how many requests it hits (default 1; -1 for every request).
    "skip": how many matching requests pass untouched first (default 0).
    """

    def __init__(self, spec):
        self.spec = spec
        self.times = int(spec.get("times", 1))
        self.skip = int(spec.get("skip", 0))

    def matches(self, action, path):
        if "action" in self.spec:
            return action is not None and self.spec["action"] == action
        if "path" in self.spec:
            return self.spec["path"] == path
        return False


class Service:
    def __init__(self, plain):
        self.plain = plain
        self.lock = threading.RLock()
        self.actions = {}
        self.routes = {}
        self.resetters = []
        self.seeders = []
        self.state_views = []
        self.faults = []
        self.log = []
        self.clock = None
        self.config = {}
        self.config_defaults = {}
        self.closed = 0

    # ---- registration (route modules) ----

    def action(self, name):
        def deco(fn):
            self.actions[name] = fn
            return fn
        return deco

    def route(self, method, path):
        def deco(fn):
            self.routes[(method, path)] = fn
            return fn
        return deco

    def on_reset(self, fn):
        self.resetters.append(fn)
        return fn

    def on_seed(self, fn):
        self.seeders.append(fn)
        return fn

    def on_state(self, fn):
        self.state_views.append(fn)
        return fn

    def default_config(self, **values):
        self.config_defaults.update(values)
        for k, v in values.items():
            self.config.setdefault(k, v)

    # ---- shared services ----

    def now(self):
        return int(self.clock) if self.clock is not None else int(time.time())

    def reset(self):
        with self.lock:
            self.faults = []
            self.log = []
            self.closed = 0
            self.clock = None
            self.config = dict(self.config_defaults)
            for fn in self.resetters:
                fn()

    def take_fault(self, action, path):
        with self.lock:
            for f in self.faults:
                if f.times != 0 and f.matches(action, path):
                    if f.skip > 0:
                        f.skip -= 1
                        continue
                    if f.times > 0:
                        f.times -= 1
                    return f
        return None


class Call:
    """One request as a handler sees it."""

    def __init__(self, handler, service, body, json_body):
        self.handler = handler
        self.service = service
        self.raw = body
        self.body = json_body if isinstance(json_body, dict) else {}
        self.headers = handler.headers
        self.set_cookies = []
        self.cookies = {}
        for part in (handler.headers.get("Cookie") or "").split(";"):
            if "=" in part:
                k, v = part.strip().split("=", 1)
                self.cookies[k] = v
        self.query = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)

    def set_cookie(self, name, value, clear=False):
        attrs = "; Path=/; HttpOnly; SameSite=Strict"
        if not self.service.plain:
            attrs += "; Secure"
        if clear:
            attrs += "; Max-Age=0"
        self.set_cookies.append(name + "=" + value + attrs)

    def origin(self):
        host = self.headers.get("Host") or ""
        return ("http" if self.service.plain else "https") + "://" + host

    def host(self):
        host = self.headers.get("Host") or ""
        if host.startswith("["):
            return host[1:host.index("]")] if "]" in host else host
        return host.rsplit(":", 1)[0] if ":" in host else host


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KeysteadStandIn/1"
    timeout = 30

    def log_message(self, *args):
        pass

    # ---- plumbing ----

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        if n > MAX_BODY:
            self.close_connection = True
            raise Reply(413, {"error": "Request too large."})
        return self.rfile.read(n) if n > 0 else b""

    def send_bytes(self, status, data, ctype="application/json", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in extra:
            self.send_header(k, v)
        # Headers and body leave in one write.
        self._headers_buffer.append(b"\r\n")
        if self.command != "HEAD":
            self._headers_buffer.append(data)
        self.flush_headers()

    def send_json(self, status, answer, cookies=()):
        data = json.dumps(answer).encode("utf-8")
        self.send_bytes(status, data, extra=[("Set-Cookie", c) for c in cookies])

    def record(self, path, action, body, parsed):
        svc = self.server.service
        entry = {
            "method": self.command,
            "path": path,
            "action": action,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
            "json": parsed,
            "time": svc.now(),
        }
        with svc.lock:
            svc.log.append(entry)
            if len(svc.log) > MAX_LOG:
                del svc.log[: len(svc.log) - MAX_LOG]

    # ---- faults ----

    def apply_fault(self, fault, run):
        """Answers the request as the fault says; returns False when the
        fault only changes the real answer (run() gives it)."""
        spec = fault.spec
        kind = spec.get("kind", "status")
        if kind == "status":
            self.send_json(int(spec.get("status", 500)), spec.get("json", {"error": "error"}))
        elif kind == "raw":
            self.send_bytes(int(spec.get("status", 200)), spec.get("body", "").encode("utf-8"),
                            spec.get("contentType", "text/html"))
        elif kind == "redirect":
            self.send_bytes(int(spec.get("status", 302)), b"<html>sign in</html>", "text/html",
                            [("Location", spec.get("location", "/login"))])
        elif kind == "trickle":
            data = spec.get("body", "{}").encode("utf-8")
            self.send_response(int(spec.get("status", 200)))
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.flush()
            delay = float(spec.get("delay", 1.0))
            try:
                for i in range(len(data)):
                    time.sleep(delay)
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
            except OSError:
                pass
            self.close_connection = True
        elif kind == "stall":
            time.sleep(float(spec.get("delay", 1.0)))
            status, answer, cookies = run()
            self.send_json(status, answer, cookies)
        elif kind in ("drop", "lost"):
            if kind == "lost":
                run()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        elif kind == "close":
            status, answer, cookies = run()
            self.send_json(status, answer, cookies)
            self.close_connection = True
            try:
                self.wfile.flush()
                if isinstance(self.connection, ssl.SSLSocket):
                    # A TLS server says goodbye first (close_notify); the
                    # client's reply is not waited for.
                    self.connection.settimeout(0.0)
                    try:
                        self.connection.unwrap()
                    except (ssl.SSLError, OSError):
                        pass
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            with self.server.service.lock:
                self.server.service.closed += 1
        elif kind == "missing":
            status, answer, cookies = run()
            if isinstance(answer, dict):
                answer.pop(spec.get("field", ""), None)
            self.send_json(status, answer, cookies)
        elif kind == "replace":
            status, answer, cookies = run()
            if isinstance(answer, dict):
                answer.update(spec.get("json", {}))
            self.send_json(status, answer, cookies)
        else:
            self.send_json(500, {"error": "unknown fault kind " + str(kind)})

    # ---- dispatch ----

    def handle_any(self):
        svc = self.server.service
        split = urllib.parse.urlsplit(self.path)
        path = split.path
        query = urllib.parse.parse_qs(split.query)
        try:
            body = self.read_body()
        except Reply as r:
            self.send_json(r.status, r.answer)
            return
        if path.startswith("/_test/"):
            self.test_route(path, body)
            return

        action = query.get("action", [None])[0] if path == "/api.php" else None
        parsed = None
        if body:
            try:
                parsed = json.loads(body.decode("utf-8"))
            except (ValueError, UnicodeDecodeError):
                parsed = None
        self.record(path, action, body, parsed)

        def run():
            call = Call(self, svc, body, parsed)
            try:
                if path == "/api.php":
                    if self.command != "POST":
                        refuse(405, "Use POST.")
                    if parsed is None or not isinstance(parsed, dict):
                        refuse(400, "The request isn't a JSON object.")
                    fn = svc.actions.get(action)
                    if fn is None:
                        refuse(404, "Unknown action.")
                    answer = fn(call)
                    return 200, answer if answer is not None else {}, call.set_cookies
                fn = svc.routes.get((self.command, path)) or (
                    svc.routes.get(("GET", path)) if self.command == "HEAD" else None)
                if fn is None:
                    refuse(404, "Not found.")
                fn(call, self)
                return None, None, None
            except Reply as r:
                return r.status, r.answer, call.set_cookies

        fault = svc.take_fault(action, path)
        if fault is not None:
            self.apply_fault(fault, run)
            return
        status, answer, cookies = run()
        if status is not None:
            self.send_json(status, answer, cookies)

    def test_route(self, path, body):
        svc = self.server.service
        try:
            req = json.loads(body.decode("utf-8")) if body else {}
        except ValueError:
            self.send_json(400, {"error": "not JSON"})
            return
        with svc.lock:
            if path == "/_test/reset":
                svc.reset()
                out = {}
            elif path == "/_test/seed":
                for fn in svc.seeders:
                    fn(req)
                out = {}
            elif path == "/_test/fault":
                svc.faults.append(Fault(req))
                out = {}
            elif path == "/_test/fault/clear":
                svc.faults = []
                out = {}
            elif path == "/_test/clock":
                svc.clock = req.get("now")
                out = {"now": svc.now()}
            elif path == "/_test/config":
                svc.config.update(req)
                out = dict(svc.config)
            elif path == "/_test/log":
                out = {"log": list(svc.log), "closed": svc.closed}
            elif path == "/_test/log/clear":
                svc.log = []
                out = {}
            elif path == "/_test/state":
                out = {}
                for fn in svc.state_views:
                    out.update(fn())
            else:
                self.send_json(404, {"error": "no such test route"})
                return
        self.send_json(200, out)

    def do_POST(self):
        self.handle_any()

    def do_GET(self):
        self.handle_any()

    def do_HEAD(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def do_DELETE(self):
        self.handle_any()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, addr, service, context):
        self.service = service
        self.context = context
        super().__init__(addr, Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so a client
        # that stalls or refuses the certificate holds up nobody else.
        conn = request
        try:
            request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass
        if self.context is not None:
            try:
                request.settimeout(30)
                conn = self.context.wrap_socket(request, server_side=True)
            except (OSError, ssl.SSLError):
                return
        try:
            self.RequestHandlerClass(conn, client_address, self)
        finally:
            if conn is not request:
                try:
                    conn.close()
                except OSError:
                    pass

    def handle_error(self, request, client_address):
        pass


def load_routes(service):
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, here)
    # Route modules import Reply and refuse from this very module, also when
    # it runs as the main program.
    sys.modules.setdefault("standin", sys.modules[__name__])
    for path in sorted(glob.glob(os.path.join(here, "routes_*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        module.register(service)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--plain", action="store_true")
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()

    context = None
    if not args.plain:
        if not args.cert or not args.key:
            ap.error("--cert and --key are needed unless --plain is given")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(args.cert, args.key)

    # The test that started this service holds our standard input open; when
    # it ends, even by a crash, the input closes and the service goes too.
    def watch_parent():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except (OSError, ValueError):
            pass
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()

    service = Service(args.plain)
    load_routes(service)
    service.reset()
    server = Server(("127.0.0.1", args.port), service, context)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
