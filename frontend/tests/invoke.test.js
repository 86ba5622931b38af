import {afterEach, describe, expect, it} from 'vitest';

import {invoke} from '../src/invoke.js';

// The shell as the page meets it: the mark, and a relay that takes {vrk_call: TEXT} posted to the window
// with one port and answers on that port, as the shell's relay does.
function installBridge(handle) {
    const sent = [];
    window.__VRK_BRIDGE__ = {version: 1};
    window.postMessage = (message, origin, transfer) => {
        const port = transfer?.[0];
        sent.push(message.vrk_call);
        Promise.resolve()
            .then(() => handle(message.vrk_call))
            .then(
                (value) => port.postMessage({ok: true, value}),
                (e) => port.postMessage({ok: false, error: typeof e?.message === 'string' ? e.message : String(e)}),
            );
    };
    return sent;
}

describe('invoke', () => {
    const realPostMessage = window.postMessage;
    afterEach(() => {
        delete window.__VRK_BRIDGE__;
        delete window.webkit;
        window.postMessage = realPostMessage;
    });

    it.each([
        ['no mark of the shell', () => delete window.__VRK_BRIDGE__],
        ['only WebKit\'s own handlers', () => (window.webkit = {messageHandlers: {vrk: {postMessage() {}}}})],
    ])('rejects with a text and never throws when the page has no shell (%s)', async (_name, arrange) => {
        arrange();
        let promise;
        expect(() => {
            promise = invoke('login', {username: 'a', password: 'b'});
        }).not.toThrow();
        const err = await promise.then(
            () => 'resolved',
            (e) => e,
        );
        expect(typeof err).toBe('string');
        expect(err).not.toBe('');
    });

    it('sends the command and its arguments as one JSON text, an empty object when none', async () => {
        const sent = installBridge(() => Promise.resolve(null));
        await invoke('get_dashboard_username');
        await invoke('get_workorders', {range: 'month'});
        await invoke('create_ticket_command', {n2p: 'c', massageQ: '<q>"', wx: ''});
        expect(sent).toEqual([
            '{"cmd":"get_dashboard_username","args":{}}',
            '{"cmd":"get_workorders","args":{"range":"month"}}',
            '{"cmd":"create_ticket_command","args":{"n2p":"c","massageQ":"<q>\\"","wx":""}}',
        ]);
    });

    it.each([
        ['an object', {success: true, message: 'm'}],
        ['a text', '12345'],
        ['null', null],
    ])('resolves with the decoded answer: %s', async (_name, value) => {
        installBridge(() => Promise.resolve(value));
        await expect(invoke('x', {})).resolves.toEqual(value);
    });

    it.each([
        ['an Error from the shell', () => Promise.reject(new Error('用户未登录')), '用户未登录'],
        ['a bare text', () => Promise.reject('未找到登录Cookie'), '未找到登录Cookie'],
        ['the posting throwing', null, 'gone'],
    ])('rejects with the error text itself: %s', async (_name, post, text) => {
        installBridge(post);
        if (!post) {
            window.postMessage = () => {
                throw new TypeError('gone');
            };
        }
        await expect(invoke('x', {})).rejects.toBe(text);
    });

    it('passes the call options through to the shell, and sends none when there are none', async () => {
        const sent = installBridge(() => Promise.resolve(null));
        await invoke('get_workorders', {range: 'today'}, {headers: {'X-Test': '1'}});
        await invoke('get_workorders', {range: 'today'});
        expect(sent).toEqual([
            '{"cmd":"get_workorders","args":{"range":"today"},"options":{"headers":{"X-Test":"1"}}}',
            '{"cmd":"get_workorders","args":{"range":"today"}}',
        ]);
    });

    it('rejects when the arguments cannot be written as JSON', async () => {
        const sent = installBridge(() => Promise.resolve(null));
        await expect(invoke('x', {n: 1n})).rejects.toEqual(expect.any(String));
        expect(sent).toEqual([]);
    });
});
