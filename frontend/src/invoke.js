// The one way the views reach the native side: a named command with an object of named arguments.
// The answer is the command's JSON value; a failure is always a rejection carrying the command's error
// text as a string, never an exception thrown at the call.

const NO_SHELL = '未找到本地程序的命令通道';

function errorText(err) { return typeof err?.message === 'string' ? err.message : String(err); }

export async function invoke(cmd, args) {
    const bridge = globalThis.window?.webkit?.messageHandlers?.vrk;
    if (!bridge) {
        throw NO_SHELL;
    }
    try {
        return await bridge.postMessage(JSON.stringify({cmd, args: args ?? {}}));
    } catch (err) {
        throw errorText(err);
    }
}
