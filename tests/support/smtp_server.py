#!/usr/bin/python3
"""A real SMTP server on 127.0.0.1 for the mail tests (aiosmtpd).

Usage: smtp_server.py FOLDER [USER PASSWORD]
Prints its port on the first line, then serves until stdin closes. Every
message received is stored in FOLDER as mailN.eml (the bytes as received)
and mailN.json (envelope, login and the message parsed part by part). With
USER and PASSWORD a login is required and only AUTH LOGIN with them passes.
A recipient whose name is "refused" is refused with 550.
With SMTP_TLS_CERT and SMTP_TLS_KEY in the environment the server offers
STARTTLS with that (self-signed) certificate and requires it.
"""

import asyncio
import email
import email.policy
import json
import os
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

folder = sys.argv[1]
user = sys.argv[2] if len(sys.argv) > 3 else None
password = sys.argv[3] if len(sys.argv) > 3 else None
logins = []


def describe(part):
    info = {
        "contentType": part.get_content_type(),
        "params": dict(part.get_params() or []),
        "encoding": part.get("Content-Transfer-Encoding"),
        "disposition": part.get("Content-Disposition"),
        "contentId": part.get("content-id"),
    }
    if part.is_multipart():
        info["parts"] = [describe(p) for p in part.get_payload()]
    elif part.get_content_maintype() == "text":
        info["text"] = part.get_payload(decode=True).decode("utf-8", "replace")
    else:
        info["size"] = len(part.get_payload(decode=True))
    return info


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        # A recipient named "refused@..." is refused, as a server that does
        # not relay for the sender refuses it.
        if address.lower().startswith("refused@"):
            return "550 5.7.1 Relaying denied"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        n = len([f for f in os.listdir(folder) if f.endswith(".eml")])
        raw = envelope.original_content or envelope.content
        message = email.message_from_bytes(raw, policy=email.policy.compat32)
        summary = {
            "mailFrom": envelope.mail_from,
            "rcptTos": envelope.rcpt_tos,
            "logins": logins,
            "headers": {k: v for k, v in message.items()},
            "preamble": message.preamble,
            "starttls": bool(session.ssl),
            "message": describe(message),
        }
        with open(os.path.join(folder, "mail%d.eml" % n), "wb") as f:
            f.write(raw)
        with open(os.path.join(folder, "mail%d.json.new" % n), "w") as f:
            json.dump(summary, f)
        os.rename(os.path.join(folder, "mail%d.json.new" % n), os.path.join(folder, "mail%d.json" % n))
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    login = auth_data.login.decode()
    secret = auth_data.password.decode()
    logins.append({"mechanism": mechanism, "login": login, "password": secret})
    ok = mechanism == "LOGIN" and login == user and secret == password
    # handled=False: aiosmtpd then answers 535 itself.
    return AuthResult(success=ok, handled=False)


with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
tls = {}
if os.environ.get("SMTP_TLS_CERT"):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.environ["SMTP_TLS_CERT"], os.environ["SMTP_TLS_KEY"])
    tls = {"tls_context": context, "require_starttls": True}
controller = Controller(Handler(), hostname="127.0.0.1", port=port,
                        authenticator=authenticator if user else None,
                        auth_required=bool(user), auth_require_tls=False, **tls)
controller.start()
print(port, flush=True)
try:
    sys.stdin.read()
finally:
    controller.stop()
