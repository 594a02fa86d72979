"""The update server: the feed "latest.json" and the installers beside it.

  GET /tessarydesk/latest.json   the published feed record (404 while none is)
  GET /tessarydesk/<file>        a published installer

Seeding, POST /_test/seed:
  {"update": {"feed": <record> | null,        the record, served as JSON
              "feedText": "<text>",           or this text as it stands
              "files": [{"name": "Vellkeep-Setup-1.5.0.exe",
                         "data": "<base64>"   the content, or
                         "size": n,           n bytes of the pattern below
                         "mode": "ok", ...}]}}
A seed without "update" changes nothing here; "files" replaces the files.

The pattern: byte i of a file is i mod 256.

Modes of a file (how it is served):
  ok            200 with the content
  extra         one byte more than the content
  short         the content without its last byte, ended normally
  other         the same length, the last byte changed
  cut           announces the whole length, sends half and closes
  stall         sends "after" bytes, then waits "delay" seconds before the rest
  gzip          the content gzip-encoded when the client accepts it
  redirect      302 to "location" (a path on this server or a whole address)
  status        answers "status" with an empty body
"""

import base64
import gzip
import time

FOLDER = "/tessarydesk/"
PIECE = 65536
PATTERN = bytes(range(256)) * (PIECE // 256)


def content(spec, start, end):
    """Bytes start..end of a file."""
    if "data" in spec:
        return spec["_data"][start:end]
    out = bytearray()
    pos = start
    while pos < end:
        off = pos % PIECE
        take = min(PIECE - off, end - pos)
        out += PATTERN[off:off + take]
        pos += take
    return bytes(out)


def length(spec):
    return len(spec["_data"]) if "data" in spec else int(spec.get("size", 0))


def register(service):
    state = {"feed": None, "feedText": None, "files": {}}

    @service.on_reset
    def reset():
        for name in list(state["files"]):
            service.routes.pop(("GET", FOLDER + name), None)
        state.update({"feed": None, "feedText": None, "files": {}})

    @service.on_state
    def view():
        return {"update": {"feed": state["feed"], "files": sorted(state["files"])}}

    @service.on_seed
    def seed(req):
        upd = req.get("update")
        if not isinstance(upd, dict):
            return
        if "feed" in upd:
            state["feed"] = upd["feed"]
        if "feedText" in upd:
            state["feedText"] = upd["feedText"]
        if "files" in upd:
            for name in list(state["files"]):
                service.routes.pop(("GET", FOLDER + name), None)
            state["files"] = {}
            for spec in upd["files"]:
                spec = dict(spec)
                if "data" in spec:
                    spec["_data"] = base64.b64decode(spec["data"])
                state["files"][spec["name"]] = spec
                service.routes[("GET", FOLDER + spec["name"])] = serve_file

    @service.route("GET", FOLDER + "latest.json")
    def feed(call, handler):
        if state["feedText"] is not None:
            handler.send_bytes(200, state["feedText"].encode("utf-8"))
        elif state["feed"] is None:
            handler.send_json(404, {"error": "nothing published"})
        else:
            handler.send_json(200, state["feed"])

    def serve_file(call, handler):
        name = handler.path.split("?", 1)[0][len(FOLDER):]
        spec = state["files"].get(name)
        if spec is None:
            handler.send_json(404, {"error": "no such file"})
            return
        mode = spec.get("mode", "ok")
        n = length(spec)
        if mode == "status":
            handler.send_bytes(int(spec.get("status", 500)), b"", "text/plain")
            return
        if mode == "redirect":
            loc = spec["location"]
            if loc.startswith("/"):
                loc = call.origin() + loc
            handler.send_bytes(302, b"moved", "text/plain", [("Location", loc)])
            return
        if mode == "gzip":
            body = gzip.compress(content(spec, 0, n))
            handler.send_bytes(200, body, "application/octet-stream", [("Content-Encoding", "gzip")])
            return
        announced = {"extra": n + 1, "short": n - 1}.get(mode, n)
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(announced))
        handler.end_headers()
        send_to = {"cut": n // 2, "short": n - 1}.get(mode, n)
        pause_at = int(spec.get("after", 0)) if mode == "stall" else -1
        try:
            pos = 0
            while pos < send_to:
                end = min(send_to, pos + PIECE)
                if pause_at > pos and pause_at < end:
                    end = pause_at
                piece = content(spec, pos, end)
                if mode == "other" and end == n:
                    piece = piece[:-1] + bytes([(piece[-1] + 1) % 256])
                handler.wfile.write(piece)
                pos = end
                if pos == pause_at:
                    handler.wfile.flush()
                    time.sleep(float(spec.get("delay", 5)))
            if mode == "extra":
                handler.wfile.write(b"\x00")
            handler.wfile.flush()
        except OSError:
            pass
        if mode in ("cut", "stall", "extra", "short"):
            handler.close_connection = True
            if mode == "cut":
                try:
                    handler.connection.shutdown(2)
                except OSError:
                    pass
