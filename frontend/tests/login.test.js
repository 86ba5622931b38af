import {flushPromises, mount} from '@vue/test-utils';
import ElementPlus, {ElMessage} from 'element-plus';
import {afterEach, beforeEach, describe, expect, it, vi} from 'vitest';
import {createMemoryHistory} from 'vue-router';

import {createFakeInvoke} from './fake_invoke.js';

const fake = vi.hoisted(() => ({current: null}));
vi.mock('../src/invoke.js', () => ({invoke: (cmd, args) => fake.current.invoke(cmd, args)}));

import App from '../src/App.vue';
import {createAppRouter} from '../src/router.js';

// Field messages show after the form's debounce and toasts after a render tick: a check is retried until
// it holds, with a bound far above what a busy machine needs.
const eventually = (check) => vi.waitFor(check, {timeout: 20000, interval: 10});

function toasts() {
    return Array.from(document.body.querySelectorAll('.el-message'))
        .map((el) => ({
                 type: ['success', 'error', 'warning', 'info'].find(
                     (t) => el.classList.contains('el-message--' + t)),
                 text: el.querySelector('.el-message__content').textContent,
             }));
}

async function mountLogin() {
    const router = createAppRouter(createMemoryHistory());
    router.push('/login');
    await router.isReady();
    const wrapper = mount(App, {global: {plugins: [router, ElementPlus]}, attachTo: document.body});
    await flushPromises();
    return {wrapper, router};
}

function fields(wrapper) {
    const inputs = wrapper.findAll('input');
    return {username: inputs[0], password: inputs[1]};
}

function fieldMessages(wrapper) { return wrapper.findAll('.el-form-item__error').map((el) => el.text()); }

describe('Login view', () => {
    let fakeInvoke;
    beforeEach(() => {
        fakeInvoke = createFakeInvoke();
        fake.current = fakeInvoke;
        fakeInvoke.answer('get_dashboard_username', 'u');
        fakeInvoke.answer('get_workorders', {orders: [], total: 0});
    });
    afterEach(() => {
        ElMessage.closeAll();
        document.body.innerHTML = '';
    });

    it('lays out the card, the labels, the placeholders and the hidden password', async () => {
        const {wrapper} = await mountLogin();
        expect(wrapper.find('.login-container .login-card .card-header').text()).toBe('登录');
        expect(wrapper.findAll('.el-form-item__label').map((el) => el.text())).toEqual(['用户名', '密码']);
        const {username, password} = fields(wrapper);
        expect(username.attributes('placeholder')).toBe('请输入用户名');
        expect(password.attributes('placeholder')).toBe('请输入密码');
        expect(password.attributes('type')).toBe('password');
        // The toolkit shows the toggle once the field holds a value.
        await password.setValue('secret');
        const toggle = wrapper.find('.el-input__password');
        expect(toggle.exists()).toBe(true);
        await toggle.trigger('click');
        expect(fields(wrapper).password.attributes('type')).toBe('text');
        expect(wrapper.find('button').text()).toBe('登录');
        expect(wrapper.find('.el-form').classes()).toContain('el-form--label-right');
    });

    it('refuses an empty form with both field messages and a toast, and sends nothing', async () => {
        const {wrapper} = await mountLogin();
        await wrapper.find('button').trigger('click');
        await eventually(() => {
            expect(fieldMessages(wrapper)).toEqual(['请输入用户名', '请输入密码']);
            expect(toasts()).toEqual([{type: 'error', text: '请输入用户名和密码'}]);
        });
        expect(fakeInvoke.calls).toEqual([]);
    });

    it('refuses a form with one field empty', async () => {
        const {wrapper} = await mountLogin();
        await fields(wrapper).username.setValue('alice');
        await wrapper.find('button').trigger('click');
        await eventually(() => {
            expect(fieldMessages(wrapper)).toEqual(['请输入密码']);
            expect(toasts()).toEqual([{type: 'error', text: '请输入用户名和密码'}]);
        });
        expect(fakeInvoke.calls).toEqual([]);
    });

    it('checks a field when it loses focus and clears the message once it is filled', async () => {
        const {wrapper} = await mountLogin();
        const {username} = fields(wrapper);
        await username.trigger('blur');
        await eventually(() => expect(fieldMessages(wrapper)).toEqual(['请输入用户名']));
        await username.setValue('bob');
        await username.trigger('blur');
        await eventually(() => expect(fieldMessages(wrapper)).toEqual([]));
    });

    it('sends blanks as typed and moves on to the work-order view on success', async () => {
        const {wrapper, router} = await mountLogin();
        fakeInvoke.answer('login', {success: true, message: '用户   登录成功'});
        const {username, password} = fields(wrapper);
        await username.setValue('   ');
        await password.setValue(' pw ');
        await wrapper.find('button').trigger('click');
        await eventually(() => {
            expect(toasts()).toEqual([{type: 'success', text: '用户   登录成功'}]);
            expect(wrapper.find('.page-container').exists()).toBe(true);
        });
        expect(fakeInvoke.callsOf('login')).toEqual([{username: '   ', password: ' pw '}]);
        expect(router.currentRoute.value.path).toBe('/workorder');
    });

    it.each([
        [
            'a refusal shows the platform message',
            (f) => f.answer('login', {success: false, message: '密码错误'}), '密码错误'
        ],
        [
            'a rejection shows the prefixed error text', (f) => f.fail('login', 'API请求失败: x'),
            '登录失败: API请求失败: x'
        ],
        [
            'markup in a message shows as text',
            (f) => f.answer('login', {success: false, message: '<b>no</b>'}), '<b>no</b>'
        ],
    ])('%s and keeps the form', async (_name, arrange, text) => {
        const {wrapper, router} = await mountLogin();
        arrange(fakeInvoke);
        const {username, password} = fields(wrapper);
        await username.setValue('alice');
        await password.setValue('secret');
        await wrapper.find('button').trigger('click');
        await eventually(() => expect(toasts()).toEqual([{type: 'error', text}]));
        expect(document.body.querySelector('.el-message b')).toBeNull();
        expect(router.currentRoute.value.path).toBe('/login');
        expect(username.element.value).toBe('alice');
        expect(password.element.value).toBe('secret');
    });

    it('submits once on Enter in either field and on the button', async () => {
        const {wrapper} = await mountLogin();
        fakeInvoke.answer('login', {success: false, message: 'no'});
        const {username, password} = fields(wrapper);
        await username.setValue('alice');
        await password.setValue('secret');
        await password.trigger('keyup', {key: 'Enter'});
        await eventually(() => expect(fakeInvoke.callsOf('login')).toHaveLength(1));
        await flushPromises();
        expect(fakeInvoke.callsOf('login')).toHaveLength(1);
        await username.trigger('keyup', {key: 'Enter'});
        await eventually(() => expect(fakeInvoke.callsOf('login')).toHaveLength(2));
        await flushPromises();
        expect(fakeInvoke.callsOf('login')).toHaveLength(2);
        // A browser clicks a focused button on Enter's key down; that click is held back so the key
        // up alone submits.
        const button = wrapper.find('button');
        const down = new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true});
        button.element.dispatchEvent(down);
        expect(down.defaultPrevented).toBe(true);
        await button.trigger('keyup', {key: 'Enter'});
        await eventually(() => expect(fakeInvoke.callsOf('login')).toHaveLength(3));
        await flushPromises();
        expect(fakeInvoke.callsOf('login')).toHaveLength(3);
        expect(button.attributes('disabled')).toBeUndefined();
    });
});
