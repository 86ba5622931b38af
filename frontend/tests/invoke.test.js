import {afterEach, describe, expect, it} from 'vitest';

import {invoke} from '../src/invoke.js';

// The native bridge as the shell installs it: postMessage takes the JSON text of {cmd, args} and
// answers with a promise.
function installBridge(postMessage) {
    const sent = [];
    window.webkit = {
        messageHandlers: {
            vrk: {
                postMessage(text) {
                    sent.push(text);
                    return postMessage(text);
                },
            },
        },
    };
    return sent;
}

describe('invoke', () => {
    afterEach(() => {
        delete window.webkit;
    });

    it.each([
        ['no webkit at all', () => delete window.webkit],
        ['no handler of ours', () => (window.webkit = {messageHandlers: {}})],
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
        [
            'postMessage throwing',
            () => {
                throw new TypeError('gone');
            },
            'gone',
        ],
    ])('rejects with the error text itself: %s', async (_name, post, text) => {
        installBridge(post);
        await expect(invoke('x', {})).rejects.toBe(text);
    });

    it('rejects when the arguments cannot be written as JSON', async () => {
        const sent = installBridge(() => Promise.resolve(null));
        await expect(invoke('x', {n: 1n})).rejects.toEqual(expect.any(String));
        expect(sent).toEqual([]);
    });
});
