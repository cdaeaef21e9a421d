// Answers the shell's file dialog from the test: the page's bridge object is
// wrapped before the front end connects, and "plugin:dialog|open" is answered
// from a queue instead of opening the window's dialog (which a test cannot
// reach). Calls without a queued answer go to the shell as usual.
//
//   await installDialogStub(app.page);       // reloads the page once
//   await queueDialogAnswer(app.page, ["/tmp/a.png", "/tmp/b.webm"]);
//   await app.click(".bg-settings__upload-btn");
//   const calls = await dialogCalls(app.page);   // the options each open was given

export async function installDialogStub(page, ready = ".titlebar") {
  await page.evaluateOnNewDocument(() => {
    const answers = [];
    const calls = [];
    Object.defineProperty(window, "__e2eDialog", { value: { answers, calls } });
    const wrap = (Ctor) =>
      function (transport, init, ...rest) {
        return new Ctor(
          transport,
          (channel) => {
            const b = channel.objects.bridge;
            if (b) {
              const replies = [];
              const connect = b.reply.connect.bind(b.reply);
              b.reply.connect = (fn) => {
                replies.push(fn);
                return connect(fn);
              };
              const invoke = b.invoke.bind(b);
              b.invoke = (id, cmd, argsJson) => {
                if (cmd === "plugin:dialog|open" && answers.length > 0) {
                  calls.push(JSON.parse(argsJson));
                  const answer = answers.shift();
                  setTimeout(() => replies.forEach((fn) => fn(id, true, JSON.stringify(answer))), 0);
                  return undefined;
                }
                return invoke(id, cmd, argsJson);
              };
            }
            init(channel);
          },
          ...rest,
        );
      };
    if (typeof window.QWebChannel === "function") {
      window.QWebChannel = wrap(window.QWebChannel);
    } else {
      let current;
      Object.defineProperty(window, "QWebChannel", {
        configurable: true,
        get: () => current,
        set: (v) => {
          current = typeof v === "function" ? wrap(v) : v;
        },
      });
    }
  });
  await page.reload({ waitUntil: "domcontentloaded" });
  await page.waitForSelector(ready, { timeout: 30000 });
}

export function queueDialogAnswer(page, answer) {
  return page.evaluate((a) => window.__e2eDialog.answers.push(a), answer);
}

export function dialogCalls(page) {
  return page.evaluate(() => window.__e2eDialog.calls);
}
