import {flushPromises, mount} from '@vue/test-utils';
import ElementPlus from 'element-plus';
import {afterEach, beforeEach, describe, expect, it, vi} from 'vitest';
import {createWebHistory} from 'vue-router';

import {createFakeInvoke} from './fake_invoke.js';

const fake = vi.hoisted(() => ({current: null}));
vi.mock('../src/invoke.js', () => ({invoke: (cmd, args) => fake.current.invoke(cmd, args)}));

import App from '../src/App.vue';
import {createAppRouter, routes} from '../src/router.js';

// The page's own history at the root path, as in the window.
async function openAt(path) {
    window.history.replaceState(null, '', path);
    const router = createAppRouter(createWebHistory('/'));
    const wrapper = mount(App, {global: {plugins: [router, ElementPlus]}, attachTo: document.body});
    await router.isReady();
    await flushPromises();
    return {wrapper, router};
}

describe('routes', () => {
    beforeEach(() => {
        fake.current = createFakeInvoke();
        fake.current.fail('get_dashboard_username', '未找到登录Cookie');
        fake.current.fail('get_workorders', '用户未登录');
    });
    afterEach(() => {
        document.body.innerHTML = '';
    });

    it('has the three routes in order, with their names', () => {
        expect(routes.map((r) => [r.path, r.name, r.redirect])).toEqual([
            ['/', undefined, '/login'],
            ['/login', 'Login', undefined],
            ['/workorder', 'WorkOrder', undefined],
        ]);
    });

    it('opens at "/" on the login view and the address reads "/login"', async () => {
        const {wrapper} = await openAt('/');
        expect(window.location.pathname).toBe('/login');
        expect(wrapper.find('.login-container').exists()).toBe(true);
    });

    it('loads "/workorder" directly without a login and logs the failing mount calls', async () => {
        const {wrapper} = await openAt('/workorder');
        expect(wrapper.find('.page-container').exists()).toBe(true);
        // The log shows once both failures have come back and the view has rendered them.
        await vi.waitFor(
            () => expect(wrapper.find('[role="log"]').element.textContent)
                      .toBe(
                          '获取用户名失败: 未找到登录Cookie\n获取工单列表失败: 用户未登录\n',
                          ),
            {timeout: 20000, interval: 10});
        expect(fake.current.names()).toEqual(['get_dashboard_username', 'get_workorders']);
    });

    it('shows nothing for a path outside the table', async () => {
        vi.spyOn(console, 'warn').mockImplementation(() => {});
        const {wrapper} = await openAt('/nowhere');
        expect(wrapper.text()).toBe('');
        expect(wrapper.findAll('div')).toHaveLength(0);
        expect(fake.current.calls).toEqual([]);
    });
});
