// A recording stand-in for the command wrapper: every call is kept with its arguments, and each test
// says per command what comes back (a value, a rejection text, or a promise it settles itself).

export function createFakeInvoke() {
    const calls = [];
    const handlers = new Map();

    function invoke(cmd, args) {
        calls.push({cmd, args});
        const handler = handlers.get(cmd);
        if (!handler) {
            return Promise.reject('no answer set for ' + cmd);
        }
        try {
            return Promise.resolve(handler(args));
        } catch (err) {
            return Promise.reject(err);
        }
    }

    return {
        invoke,
        calls,
        // handler(args) returns the answer; throwing a text rejects the call with it.
        on(cmd, handler) { handlers.set(cmd, handler); },
        answer(cmd, value) { handlers.set(cmd, () => value); },
        fail(cmd, text) { handlers.set(cmd, () => Promise.reject(text)); },
        names() { return calls.map((call) => call.cmd); },
        callsOf(cmd) { return calls.filter((call) => call.cmd === cmd).map((call) => call.args); },
        reset() {
            calls.length = 0;
            handlers.clear();
        },
    };
}

// A promise that the test settles by hand, to hold a call open.
export function deferred() {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => {
        resolve = res;
        reject = rej;
    });
    return {promise, resolve, reject};
}
