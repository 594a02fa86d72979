"""The web vault actions of the stand-in service.

The service stores only what the client sends: opaque Envelope texts, the
public sharing key and the account record's members. It checks the auth
hash at "login", the second step at "login_2fa", the assertion at
"passkey_finish", and for every other action (but "prelogin", "ping" and
"logout") a signed-in session cookie together with its X-CSRF token.

Seeding (POST /_test/seed):
  {"accounts": [{
      "email", "kdf", "salt", "authHash", "protectedKey",   # required
      "pubKey", "privKey",                                    # optional key pair
      "totp": "<base32 secret>",                              # two-step with codes
      "hasRecovery": bool,
      "keys": [{"id": b64url, "name", "publicKey": b64 of the raw P-256 point,
                "prfSalt": b64url, "prfKey": Envelope}],      # security keys
      "keyStep": bool,        # offer the keys as a second step (default: when keys)
      "items": [{"id", "data", "updated_at", "deleted_at"}],
      "folders": [{"id", "data"}],
      "user": {...}           # further members of the account record
   }],
   "shares": [{"id", "owner", "kind", "data",
               "members": {"<email>": {"keyEnc", "canEdit"}},
               "items": [{"id", "data", "updated_at", "deleted_at"}]}]}
Settings (POST /_test/config): "version" (answer of "ping"), "importLimit".
"""

import base64
import hashlib
import hmac
import secrets
import struct

import webauthn
from standin import refuse

SESSION = "keystead_session"
SIGNED_OUT = "Signed out - sign in to Keystead again."
MAX_ID = 200
MAX_DATA = 4 << 20


def register(svc):
    accounts = {}   # email -> account
    sessions = {}   # token -> {"email", "state", "csrf", "challenge"}
    shares = {}     # id -> share

    svc.default_config(version="1.4.11", importLimit=500)

    @svc.on_reset
    def _reset():
        accounts.clear()
        sessions.clear()
        shares.clear()

    # ---- seeding and state ----

    def item_of(rec, now):
        return {
            "id": rec["id"],
            "data": rec["data"],
            "updated_at": rec.get("updated_at", now),
            "deleted_at": rec.get("deleted_at"),
        }

    @svc.on_seed
    def _seed(req):
        now = svc.now()
        for a in req.get("accounts", []):
            acct = {
                "email": a["email"],
                "kdf": a["kdf"],
                "salt": a["salt"],
                "authHash": a["authHash"],
                "protectedKey": a["protectedKey"],
                "pubKey": a.get("pubKey"),
                "privKey": a.get("privKey"),
                "totp": a.get("totp"),
                "hasRecovery": bool(a.get("hasRecovery", False)),
                "keys": list(a.get("keys", [])),
                "keyStep": a.get("keyStep"),
                "user": dict(a.get("user", {})),
                "items": {},
                "folders": {},
            }
            for it in a.get("items", []):
                acct["items"][it["id"]] = item_of(it, now)
            for f in a.get("folders", []):
                acct["folders"][f["id"]] = {"id": f["id"], "data": f["data"]}
            accounts[a["email"].lower()] = acct
        for s in req.get("shares", []):
            share = {
                "id": s["id"],
                "owner": s.get("owner"),
                "kind": s.get("kind", "folder"),
                "data": s.get("data"),
                "members": dict(s.get("members", {})),
                "items": {},
            }
            for it in s.get("items", []):
                share["items"][it["id"]] = dict(item_of(it, now), shareId=s["id"])
            shares[s["id"]] = share

    @svc.on_state
    def _state():
        out = {}
        for email, a in accounts.items():
            out[email] = {
                "user": user_record(a),
                "items": list(a["items"].values()),
                "folders": list(a["folders"].values()),
            }
        return {
            "accounts": out,
            "shares": {k: dict(v, items=list(v["items"].values())) for k, v in shares.items()},
            "sessions": len(sessions),
        }

    # ---- helpers ----

    def user_record(a):
        rec = {
            "email": a["email"],
            "kdf": a["kdf"],
            "salt": a["salt"],
            "protectedKey": a["protectedKey"],
        }
        if a.get("pubKey"):
            rec["pubKey"] = a["pubKey"]
        if a.get("privKey"):
            rec["privKey"] = a["privKey"]
        rec["totp"] = bool(a.get("totp"))
        rec["hasRecovery"] = a["hasRecovery"]
        rec["keys"] = [{"id": k.get("id"), "name": k.get("name", "Security key")} for k in a["keys"]]
        rec.update(a["user"])
        return rec

    def text(call, key, required=True, limit=MAX_ID):
        v = call.body.get(key)
        if v is None and not required:
            return None
        if not isinstance(v, str) or (required and not v) or len(v) > limit:
            refuse(400, "The request's " + key + " is missing or not valid.")
        return v

    def flag(call, key):
        v = call.body.get(key)
        if v is None:
            return None
        if not isinstance(v, bool):
            refuse(400, "The request's " + key + " must be true or false.")
        return v

    def new_session(call, email, state, **extra):
        token = secrets.token_urlsafe(24)
        sess = {"email": email, "state": state, "csrf": secrets.token_urlsafe(18)}
        sess.update(extra)
        old = call.cookies.get(SESSION)
        if old:
            sessions.pop(old, None)
        sessions[token] = sess
        call.set_cookie(SESSION, token)
        return sess

    def pending(call, state):
        token = call.cookies.get(SESSION)
        sess = sessions.get(token) if token else None
        if sess is None or sess["state"] != state:
            refuse(401, "Your sign-in expired. Start again.")
        return token, sess

    def signed_in(call):
        token = call.cookies.get(SESSION)
        sess = sessions.get(token) if token else None
        if sess is None or sess["state"] != "active" or sess["email"] not in accounts:
            refuse(401, SIGNED_OUT)
        if not hmac.compare_digest(call.headers.get("X-CSRF", ""), sess["csrf"]):
            refuse(403, "The request's CSRF token is wrong.")
        return accounts[sess["email"]]

    def success(a, sess):
        sess["state"] = "active"
        sess["csrf"] = secrets.token_urlsafe(18)
        sess.pop("challenge", None)
        return {"csrf": sess["csrf"], "user": user_record(a)}

    def totp_ok(secret, code, now):
        try:
            key = base64.b32decode(secret.upper() + "=" * (-len(secret) % 8))
        except (ValueError, TypeError):
            return False
        for step in (-1, 0, 1):
            counter = now // 30 + step
            mac = hmac.new(key, struct.pack(">Q", counter), hashlib.sha1).digest()
            off = mac[-1] & 0x0F
            value = (struct.unpack(">I", mac[off:off + 4])[0] & 0x7FFFFFFF) % 1000000
            if hmac.compare_digest("%06d" % value, code):
                return True
        return False

    def request_options(call, a, challenge, keys):
        return {
            "challenge": challenge,
            "rpId": call.host(),
            "allowCredentials": [{"type": "public-key", "id": k["id"]} for k in keys],
            "userVerification": "preferred",
            "timeout": 60000,
        }

    def key_step(a):
        step = a.get("keyStep")
        return bool(a["keys"]) if step is None else bool(step) and bool(a["keys"])

    # ---- sign-in ----

    @svc.action("prelogin")
    def prelogin(call):
        email = text(call, "email", limit=320)
        a = accounts.get(email.lower())
        if a is None:
            # Unknown addresses get settings that look like an account's.
            fake = hashlib.sha256(b"standin-salt/" + email.lower().encode("utf-8")).digest()[:16]
            return {"salt": base64.b64encode(fake).decode("ascii"),
                    "kdf": {"type": "argon2id", "iterations": 3, "memory": 65536, "parallelism": 4}}
        return {"salt": a["salt"], "kdf": a["kdf"]}

    @svc.action("login")
    def login(call):
        email = text(call, "email", limit=320).lower()
        auth = text(call, "authHash", limit=200)
        a = accounts.get(email)
        if a is None or not hmac.compare_digest(auth.encode("utf-8"), a["authHash"].encode("utf-8")):
            refuse(403, "Wrong email or master password.")
        offers = {}
        if a.get("totp"):
            offers["totp"] = True
        challenge = None
        if key_step(a):
            challenge = webauthn.b64u(secrets.token_bytes(32))
            offers["webauthn"] = request_options(call, a, challenge, a["keys"])
        if offers:
            new_session(call, email, "two-step", challenge=challenge)
            return {"twoFactor": offers}
        sess = new_session(call, email, "two-step")
        return success(a, sess)

    @svc.action("login_2fa")
    def login_2fa(call):
        _, sess = pending(call, "two-step")
        a = accounts[sess["email"]]
        method = call.body.get("method")
        if method == "totp":
            code = call.body.get("code")
            if not a.get("totp") or not isinstance(code, str) or not totp_ok(a["totp"], code, svc.now()):
                refuse(403, "That code isn't right. Try the current code.")
            return success(a, sess)
        if method == "webauthn":
            try:
                if not key_step(a) or not sess.get("challenge"):
                    raise ValueError("no key step")
                webauthn.check_assertion(call.body.get("assertion"), sess["challenge"], call.origin(),
                                         call.host(), a["keys"])
            except (ValueError, KeyError, TypeError, UnicodeDecodeError):
                sess["challenge"] = webauthn.b64u(secrets.token_bytes(32))
                refuse(403, "The security key wasn't accepted.",
                       webauthn=request_options(call, a, sess["challenge"], a["keys"]))
            return success(a, sess)
        refuse(400, "Unknown second step.")

    @svc.action("passkey_begin")
    def passkey_begin(call):
        email = text(call, "email", limit=320).lower()
        a = accounts.get(email)
        keys = [k for k in (a["keys"] if a else []) if k.get("prfSalt") and k.get("prfKey")]
        if not keys:
            refuse(404, "No security key is set up for no-password sign-in on this email.")
        challenge = webauthn.b64u(secrets.token_bytes(32))
        new_session(call, email, "passkey", challenge=challenge)
        return {"publicKey": request_options(call, a, challenge, keys),
                "prf": {k["id"]: k["prfSalt"] for k in keys}}

    @svc.action("passkey_finish")
    def passkey_finish(call):
        _, sess = pending(call, "passkey")
        a = accounts[sess["email"]]
        keys = [k for k in a["keys"] if k.get("prfSalt") and k.get("prfKey")]
        try:
            cred = webauthn.check_assertion(call.body.get("assertion"), sess["challenge"], call.origin(),
                                            call.host(), keys)
        except (ValueError, KeyError, TypeError, UnicodeDecodeError):
            refuse(403, "The security key wasn't accepted.")
        answer = success(a, sess)
        return {"prfKey": cred["prfKey"], "csrf": answer["csrf"], "user": answer["user"]}

    @svc.action("ping")
    def ping(call):
        return {"version": svc.config.get("version", "")}

    @svc.action("logout")
    def logout(call):
        token = call.cookies.get(SESSION)
        if token:
            sessions.pop(token, None)
            call.set_cookie(SESSION, "", clear=True)
        return {}

    # ---- the account's records ----

    @svc.action("sync")
    def sync(call):
        a = signed_in(call)
        return {
            "user": user_record(a),
            "folders": list(a["folders"].values()),
            "items": list(a["items"].values()),
        }

    @svc.action("keys_set")
    def keys_set(call):
        a = signed_in(call)
        pub = text(call, "pubKey", limit=1000)
        priv = text(call, "privKey", limit=4000)
        if a.get("pubKey") and a.get("privKey"):
            refuse(409, "This account already has sharing keys.")
        a["pubKey"], a["privKey"] = pub, priv
        return {}

    @svc.action("item_save")
    def item_save(call):
        a = signed_in(call)
        iid = text(call, "id")
        data = text(call, "data", limit=MAX_DATA)
        deleted = flag(call, "deleted")
        now = svc.now()
        old = a["items"].get(iid)
        deleted_at = old["deleted_at"] if old else None
        if deleted is True:
            deleted_at = deleted_at or now
        elif deleted is False:
            deleted_at = None
        a["items"][iid] = {"id": iid, "data": data, "updated_at": now, "deleted_at": deleted_at}
        return {"updated_at": now}

    @svc.action("item_restore")
    def item_restore(call):
        a = signed_in(call)
        iid = text(call, "id")
        it = a["items"].get(iid)
        if it is None:
            refuse(404, "That entry isn't in this account.")
        it["deleted_at"] = None
        it["updated_at"] = svc.now()
        return {}

    @svc.action("item_delete")
    def item_delete(call):
        a = signed_in(call)
        a["items"].pop(text(call, "id"), None)
        return {}

    @svc.action("empty_trash")
    def empty_trash(call):
        a = signed_in(call)
        for iid in [k for k, v in a["items"].items() if v["deleted_at"] is not None]:
            del a["items"][iid]
        return {}

    @svc.action("folder_save")
    def folder_save(call):
        a = signed_in(call)
        fid = text(call, "id")
        a["folders"][fid] = {"id": fid, "data": text(call, "data", limit=MAX_DATA)}
        return {}

    @svc.action("folder_delete")
    def folder_delete(call):
        a = signed_in(call)
        a["folders"].pop(text(call, "id"), None)
        return {}

    @svc.action("import")
    def import_(call):
        a = signed_in(call)
        folders = call.body.get("folders", [])
        items = call.body.get("items", [])
        if not isinstance(folders, list) or not isinstance(items, list):
            refuse(400, "The request's folders and items must be lists.")
        if len(items) > int(svc.config.get("importLimit", 500)):
            refuse(413, "At most %d entries per import call." % int(svc.config.get("importLimit", 500)))
        now = svc.now()
        checked = []
        for rec in folders + items:
            if (not isinstance(rec, dict) or not isinstance(rec.get("id"), str) or not rec["id"]
                    or not isinstance(rec.get("data"), str)):
                refuse(400, "Every imported record needs an id and data.")
            checked.append(rec)
        for f in folders:
            a["folders"][f["id"]] = {"id": f["id"], "data": f["data"]}
        for it in items:
            a["items"][it["id"]] = {"id": it["id"], "data": it["data"], "updated_at": now, "deleted_at": None}
        return {}

    # ---- shares ----

    def my_shares(a):
        email = a["email"].lower()
        return [s for s in shares.values() if email in {m.lower() for m in s["members"]}]

    def member_of(s, a):
        for m, rec in s["members"].items():
            if m.lower() == a["email"].lower():
                return rec
        return None

    @svc.action("share_list")
    def share_list(call):
        a = signed_in(call)
        out_shares, out_items = [], []
        for s in my_shares(a):
            m = member_of(s, a)
            out_shares.append({
                "id": s["id"],
                "keyEnc": m.get("keyEnc"),
                "data": s["data"],
                "kind": s["kind"],
                "canEdit": bool(m.get("canEdit", False)),
                "mine": (s.get("owner") or "").lower() == a["email"].lower(),
                "owner": s.get("owner"),
            })
            out_items.extend(s["items"].values())
        return {"shares": out_shares, "items": out_items}

    @svc.action("share_item_save")
    def share_item_save(call):
        a = signed_in(call)
        sid = text(call, "shareId")
        iid = text(call, "id")
        data = text(call, "data", limit=MAX_DATA)
        src = text(call, "from", required=False)
        deleted = flag(call, "deleted")
        s = shares.get(sid)
        m = member_of(s, a) if s else None
        if m is None:
            refuse(404, "That share isn't shared with you.")
        if not m.get("canEdit"):
            refuse(403, "This share is view only.")
        now = svc.now()
        old = s["items"].get(iid)
        deleted_at = old["deleted_at"] if old else None
        if deleted is True:
            deleted_at = deleted_at or now
        elif deleted is False:
            deleted_at = None
        if src:
            a["items"].pop(src, None)
        s["items"][iid] = {"shareId": sid, "id": iid, "data": data, "updated_at": now, "deleted_at": deleted_at}
        return {"updated_at": now}

    @svc.action("share_item_delete")
    def share_item_delete(call):
        a = signed_in(call)
        iid = text(call, "id")
        for s in my_shares(a):
            if iid in s["items"]:
                if not member_of(s, a).get("canEdit"):
                    refuse(403, "This share is view only.")
                del s["items"][iid]
                return {}
        refuse(404, "That shared entry isn't there.")
