"""WebAuthn assertion checks for the stand-in service: P-256 ECDSA with
SHA-256 over authenticatorData || SHA-256(clientDataJSON), the client data's
type, challenge and origin, and the authenticator data's relying-party hash
and user-presence flag. Standard library only."""

import base64
import hashlib
import json

P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
A = P - 3
B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B
G = (0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
     0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5)


def b64u(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def unb64u(text):
    text = text + "=" * (-len(text) % 4)
    return base64.urlsafe_b64decode(text.encode("ascii"))


def on_curve(pt):
    x, y = pt
    return 0 <= x < P and 0 <= y < P and (y * y - (x * x * x + A * x + B)) % P == 0


# Jacobian coordinates (X, Y, Z); None is the point at infinity.
def _double(p1):
    if p1 is None:
        return None
    x, y, z = p1
    if y == 0:
        return None
    s = 4 * x * y * y % P
    m = (3 * x * x + A * pow(z, 4, P)) % P
    x2 = (m * m - 2 * s) % P
    y2 = (m * (s - x2) - 8 * pow(y, 4, P)) % P
    z2 = 2 * y * z % P
    return (x2, y2, z2)


def _add(p1, p2):
    if p1 is None:
        return p2
    if p2 is None:
        return p1
    x1, y1, z1 = p1
    x2, y2, z2 = p2
    u1 = x1 * z2 * z2 % P
    u2 = x2 * z1 * z1 % P
    s1 = y1 * pow(z2, 3, P) % P
    s2 = y2 * pow(z1, 3, P) % P
    if u1 == u2:
        return _double(p1) if s1 == s2 else None
    h = (u2 - u1) % P
    r = (s2 - s1) % P
    h2 = h * h % P
    h3 = h * h2 % P
    x3 = (r * r - h3 - 2 * u1 * h2) % P
    y3 = (r * (u1 * h2 - x3) - s1 * h3) % P
    z3 = h * z1 * z2 % P
    return (x3, y3, z3)


def _mul(k, pt):
    result = None
    addend = (pt[0], pt[1], 1)
    while k:
        if k & 1:
            result = _add(result, addend)
        addend = _double(addend)
        k >>= 1
    return result


def _affine_x(pt):
    x, _, z = pt
    return x * pow(pow(z, 2, P), -1, P) % P


def parse_der_signature(sig):
    if len(sig) < 8 or sig[0] != 0x30 or sig[1] != len(sig) - 2:
        raise ValueError("bad signature")
    i = 2
    out = []
    for _ in range(2):
        if sig[i] != 0x02:
            raise ValueError("bad signature")
        n = sig[i + 1]
        out.append(int.from_bytes(sig[i + 2:i + 2 + n], "big"))
        i += 2 + n
    if i != len(sig):
        raise ValueError("bad signature")
    return out


def verify_p256(raw_pub, message, der_sig):
    """raw_pub: the 65-byte uncompressed point."""
    if len(raw_pub) != 65 or raw_pub[0] != 4:
        return False
    q = (int.from_bytes(raw_pub[1:33], "big"), int.from_bytes(raw_pub[33:], "big"))
    if not on_curve(q):
        return False
    try:
        r, s = parse_der_signature(der_sig)
    except (ValueError, IndexError):
        return False
    if not (1 <= r < N and 1 <= s < N):
        return False
    e = int.from_bytes(hashlib.sha256(message).digest(), "big")
    w = pow(s, -1, N)
    x = _add(_mul(e * w % N, G), _mul(r * w % N, q))
    if x is None:
        return False
    return _affine_x(x) % N == r


def check_assertion(assertion, challenge, origin, rp_id, credentials):
    """Returns the credential (from `credentials`, by id) that made the
    assertion, or raises ValueError with the reason."""
    if not isinstance(assertion, dict):
        raise ValueError("no assertion")
    cred_id = assertion.get("id")
    cred = next((c for c in credentials if c.get("id") == cred_id), None)
    if cred is None:
        raise ValueError("unknown credential")
    client_data_bytes = unb64u(str(assertion.get("clientDataJSON", "")))
    client_data = json.loads(client_data_bytes.decode("utf-8"))
    if client_data.get("type") != "webauthn.get":
        raise ValueError("wrong type")
    if client_data.get("challenge") != challenge:
        raise ValueError("wrong challenge")
    if client_data.get("origin") != origin:
        raise ValueError("wrong origin")
    auth_data = unb64u(str(assertion.get("authenticatorData", "")))
    if len(auth_data) < 37 or auth_data[:32] != hashlib.sha256(rp_id.encode("utf-8")).digest():
        raise ValueError("wrong relying party")
    if not auth_data[32] & 0x01:
        raise ValueError("user not present")
    signature = unb64u(str(assertion.get("signature", "")))
    raw_pub = base64.b64decode(cred["publicKey"])
    if not verify_p256(raw_pub, auth_data + hashlib.sha256(client_data_bytes).digest(), signature):
        raise ValueError("bad signature")
    return cred
