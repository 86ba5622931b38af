// The one way the views reach the native side: a named command with an object of named arguments and,
// optionally, call options, which go to the shell as they are.
// The answer is the command's JSON value; a failure is always a rejection carrying the command's error
// text as a string, never an exception thrown at the call.
//
// The shell's command call: the main frame posts {vrk_call: JSON text of {cmd, args, options}} to itself
// with a port, and the shell answers once on that port with {ok: true, value} or {ok: false, error}.

const NO_SHELL = '未找到本地程序的命令通道';

function errorText(err) {
    return typeof err?.message === 'string' ? err.message : String(err);
}

function shellCall(cmd, args, options) {
    const call = {cmd, args};
    if (options !== undefined) {
        call.options = options;
    }
    const text = JSON.stringify(call);
    const channel = new MessageChannel();
    const answer = new Promise((resolve, reject) => {
        channel.port1.onmessage = (event) => {
            channel.port1.close();
            const a = event.data;
            if (a?.ok === true) {
                resolve(a.value);
            } else {
                reject(typeof a?.error === 'string' ? a.error : 'malformed answer from the shell');
            }
        };
    });
    window.postMessage({vrk_call: text}, window.location.origin, [channel.port2]);
    return answer;
}

export async function invoke(cmd, args, options) {
    if (!globalThis.window?.__VRK_BRIDGE__) {
        throw NO_SHELL;
    }
    try {
        return await shellCall(cmd, args ?? {}, options);
    } catch (err) {
        throw typeof err === 'string' ? err : errorText(err);
    }
}
