#!/usr/bin/python3
"""Records a visit of a site in headless Chromium as a HAR 1.2 file.

The browser is driven over the DevTools protocol on a pipe
(--remote-debugging-pipe: JSON messages ended by a zero byte on fds 3 and 4),
and the HAR is built from the protocol's Network events, as the browser's
own developer tools build it for "Save all as HAR".

  record_har.py CHROMIUM OUT.har STEP...

A step is "visit=URL" (load the page) or "login=URL,USER,PASSWORD_VARIABLE"
(load the page, fill its login form's user name and password inputs, whatever
they are named, the password from the environment variable, and submit it).
"""
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT = 60


class Browser:
    def __init__(self, chromium):
        self.profile = tempfile.mkdtemp(prefix="quenda-har-profile")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def child_fds():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-extensions", "--no-proxy-server",
                "--remote-debugging-pipe", "--user-data-dir=" + self.profile]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        self.process = subprocess.Popen(args + ["about:blank"], preexec_fn=child_fds,
                                        pass_fds=(3, 4), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, close_fds=True)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def close(self):
        try:
            self.send("Browser.close", session=False)
        except Exception:
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    def read_message(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                raise RuntimeError("the browser closed its DevTools pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            reply = self.read_message()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(method + ": " + json.dumps(reply["error"]))
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def next_event(self):
        if self.events:
            return self.events.pop(0)
        while True:
            message = self.read_message()
            if "method" in message:
                return message


class Recorder:
    """The HAR entries of the page's requests, a redirect's hops included."""

    def __init__(self, browser):
        self.browser = browser
        self.entries = []  # in the order the requests were sent
        self.current = {}  # requestId -> the entry of its latest hop
        self.extra_request = {}  # requestId -> [headers of each hop]
        self.extra_response = {}

    def handle(self, event):
        method, p = event["method"], event.get("params", {})
        if method == "Network.requestWillBeSent":
            rid = p["requestId"]
            if "redirectResponse" in p and rid in self.current:
                self.respond(self.current[rid], p["redirectResponse"], None)
            request = p["request"]
            entry = {"_requestId": rid, "_hop": len([e for e in self.entries
                                                     if e["_requestId"] == rid]),
                     "_resourceType": p.get("type", "Other").lower(),
                     "startedDateTime": time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime()),
                     "time": 0,
                     "request": {"method": request["method"], "url": request["url"],
                                 "httpVersion": "HTTP/1.1", "headers": headers(request["headers"]),
                                 "queryString": [], "cookies": [], "headersSize": -1,
                                 "bodySize": 0},
                     "response": None, "cache": {},
                     "timings": {"send": 0, "wait": 0, "receive": 0}}
            if request.get("hasPostData"):
                text = request.get("postData")
                if text is None:
                    text = self.browser.send("Network.getRequestPostData",
                                             {"requestId": rid})["postData"]
                mime = request["headers"].get("Content-Type", "")
                entry["request"]["postData"] = {"mimeType": mime, "text": text}
                entry["request"]["bodySize"] = len(text.encode())
            self.entries.append(entry)
            self.current[rid] = entry
        elif method == "Network.requestWillBeSentExtraInfo":
            self.extra_request.setdefault(p["requestId"], []).append(p["headers"])
        elif method == "Network.responseReceivedExtraInfo":
            self.extra_response.setdefault(p["requestId"], []).append(p["headers"])
        elif method == "Network.responseReceived":
            entry = self.current.get(p["requestId"])
            if entry is not None:
                entry["_resourceType"] = p.get("type", "Other").lower()
                self.respond(entry, p["response"], None)
        elif method == "Network.loadingFinished":
            entry = self.current.get(p["requestId"])
            if entry is not None and entry["response"] is not None:
                try:
                    body = self.browser.send("Network.getResponseBody",
                                             {"requestId": p["requestId"]})
                except RuntimeError:
                    return
                content = entry["response"]["content"]
                content["text"] = body["body"]
                if body.get("base64Encoded"):
                    content["encoding"] = "base64"
                    content["size"] = len(base64.b64decode(body["body"]))
                else:
                    content["size"] = len(body["body"].encode())

    def respond(self, entry, response, _):
        location = ""
        for name, value in response.get("headers", {}).items():
            if name.lower() == "location":
                location = value
        entry["response"] = {"status": response["status"],
                             "statusText": response.get("statusText", ""),
                             "httpVersion": "HTTP/1.1",
                             "headers": headers(response.get("headers", {})), "cookies": [],
                             "content": {"size": 0, "mimeType": response.get("mimeType", "")},
                             "redirectURL": location, "headersSize": -1, "bodySize": -1}

    def har(self):
        # The headers that only the network stack knows (Cookie, Set-Cookie)
        # come in the extra-info events, one per hop of a request.
        for entry in self.entries:
            rid, hop = entry["_requestId"], entry["_hop"]
            extra = self.extra_request.get(rid, [])
            if hop < len(extra):
                entry["request"]["headers"] = headers(extra[hop])
            extra = self.extra_response.get(rid, [])
            if entry["response"] is not None and hop < len(extra):
                entry["response"]["headers"] = headers(extra[hop])
        entries = []
        for entry in self.entries:
            if entry["response"] is None:
                continue
            entry = {k: v for k, v in entry.items() if k not in ("_requestId", "_hop")}
            entries.append(entry)
        return {"log": {"version": "1.2",
                        "creator": {"name": "record_har.py", "version": "1"},
                        "pages": [], "entries": entries}}


def headers(mapping):
    result = []
    for name, value in mapping.items():
        # The protocol joins repeated headers with line ends.
        for line in str(value).split("\n"):
            result.append({"name": name, "value": line})
    return result


# The login form as a person fills it: the form that holds a password input,
# its first text (or e-mail) input for the user name, whatever the page names
# them, submitted as its submit button would.
LOGIN_SCRIPT = """(() => {
  const password = document.querySelector('form input[type=password]');
  if (!password) return 'no form with a password input in ' + location.href;
  const form = password.form;
  const user = form.querySelector('input[type=text], input[type=email], input:not([type])');
  if (!user) return 'no user name input in the form';
  user.value = %s;
  password.value = %s;
  const button = form.querySelector('[type=submit]');
  form.requestSubmit(button || undefined);
  return 'submitted';
})()"""


def wait_for_load(browser, recorder, frame, loader=None, after=None):
    """Waits for the load of the main frame's document that `loader` loads,
    or of the next one after the document of `after`; the load of an earlier
    document (the browser's first about:blank, late on a loaded machine) is
    not that page's. The frame's loader id of the page that loaded."""
    deadline = time.time() + TIMEOUT
    while time.time() < deadline:
        event = browser.next_event()
        p = event.get("params", {})
        if (event["method"] == "Page.lifecycleEvent" and p.get("name") == "load"
                and p.get("frameId") == frame and p.get("loaderId") != after
                and loader in (None, p.get("loaderId"))):
            # Let the last bodies of the page arrive.
            end = time.time() + 0.5
            browser.send("Runtime.evaluate", {"expression": "1"})
            while browser.events and time.time() < end:
                recorder.handle(browser.events.pop(0))
            return p["loaderId"]
        recorder.handle(event)
    raise RuntimeError("the page did not load within %d s" % TIMEOUT)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    chromium, out, steps = sys.argv[1], sys.argv[2], sys.argv[3:]
    signal.alarm(TIMEOUT * (len(steps) + 1))
    browser = Browser(chromium)
    try:
        targets = browser.send("Target.getTargets", session=False)["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        browser.session = browser.send("Target.attachToTarget",
                                       {"targetId": page["targetId"], "flatten": True},
                                       session=False)["sessionId"]
        browser.send("Network.enable")
        browser.send("Network.setCacheDisabled", {"cacheDisabled": True})
        browser.send("Page.enable")
        browser.send("Page.setLifecycleEventsEnabled", {"enabled": True})
        recorder = Recorder(browser)
        for step in steps:
            kind, _, what = step.partition("=")
            if kind == "visit":
                started = browser.send("Page.navigate", {"url": what})
                wait_for_load(browser, recorder, started["frameId"], started.get("loaderId"))
            elif kind == "login":
                url, user, variable = what.split(",")
                started = browser.send("Page.navigate", {"url": url})
                form = wait_for_load(browser, recorder, started["frameId"],
                                     started.get("loaderId"))
                result = browser.send("Runtime.evaluate", {
                    "expression": LOGIN_SCRIPT % (json.dumps(user),
                                                  json.dumps(os.environ[variable])),
                    "returnByValue": True})
                if result.get("result", {}).get("value") != "submitted":
                    raise RuntimeError("login at %s: %s" % (url, result.get("result")))
                wait_for_load(browser, recorder, started["frameId"], after=form)
            else:
                sys.exit("unknown step " + step)
        with open(out, "w") as file:
            json.dump(recorder.har(), file, indent=1)
    finally:
        browser.close()


if __name__ == "__main__":
    main()
