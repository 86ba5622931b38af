import {afterEach, beforeEach, describe, expect, it, vi} from 'vitest';
import {createFakeInvoke, deferred} from './fake_invoke.js';
import {button, cardIds, click, field, fill, formItem, list, listText, logBox, logOf, mountView, rec, settle} from './workorder_helpers.js';

const fake = vi.hoisted(() => ({current: null}));
vi.mock('../src/invoke.js', () => ({invoke: (cmd, args) => fake.current.invoke(cmd, args)}));

const INPUTS = ['影院编码', '问题描述', '处理结果', '号码', '工号', '工单ID'];
const FORM_BUTTONS =
    ['创建工单', '反馈工单', '关闭工单', '反馈今日工单', '关闭今日工单', '反馈并关闭今日工单'];

// The form as a new view shows it; a successful creation returns to it but for the id and the contact way.
const START = {
    影院编码: '',
    问题描述: '',
    处理结果: '',
    号码: '',
    工号: '02',
    工单ID: '',
    联系方式: '手机'
};

function formValues(w) {
    return Object.fromEntries([
        ...INPUTS.map((label) => [label, field(w, label).element.value]),
        ['联系方式', formItem(w, '联系方式').find('.el-radio.is-checked').text()]
    ]);
}

async function chooseContact(w, text) {
    const radio = formItem(w, '联系方式').findAll('.el-radio').find((r) => r.text() === text);
    await radio.find('input').setValue(true);
    await settle();
}

function disabledState(w) {
    return {
        inputs: INPUTS.map((label) => field(w, label).attributes('disabled') !== undefined),
        radios: formItem(w, '联系方式').findAll('.el-radio').map((r) => r.classes().includes('is-disabled')),
        buttons: FORM_BUTTONS.map((text) => button(w, text).attributes('disabled') !== undefined),
    };
}

// The log box: not editable, and drawn as a disabled text area.
function logDisabled(w) {
    const box = logBox(w);
    return box.attributes('aria-disabled') === 'true' && box.attributes('aria-readonly') === 'true' &&
        box.element.closest('.el-textarea').classList.contains('is-disabled') && !box.find('textarea, input').exists();
}

describe('work-order view: operations', () => {
    let f;
    beforeEach(() => {
        f = createFakeInvoke();
        fake.current = f;
        f.answer('get_dashboard_username', 'alice');
        f.answer('get_workorders', list(rec('1')));
    });
    afterEach(() => {
        document.body.innerHTML = '';
    });

    it('lays out the form with its labels, starting values and the always-disabled log', async () => {
        const w = await mountView();
        expect(w.findAll('.el-form-item__label').map((l) => l.text())).toEqual([
            '影院编码', '问题描述', '处理结果', '联系方式', '号码', '工号', '工单ID', '日志'
        ]);
        expect(formValues(w)).toEqual(START);
        expect(w.find('.el-form').classes()).toContain('el-form--label-left');
        expect(w.findAll('.form-buttons').map((row) => row.findAll('button').map((b) => b.text()))).toEqual([
            FORM_BUTTONS.slice(0, 3), FORM_BUTTONS.slice(3)
        ]);
        expect(['问题描述', '处理结果'].map((label) => field(w, label).attributes('rows'))).toEqual(['3', '3']);
        // The log is no text area (its height of four lines shows in the real window only).
        expect(logDisabled(w)).toBe(true);
        expect(w.findAll('.el-col').map((c) => c.classes().filter((k) => k.startsWith('el-col-')))).toEqual([
            ['el-col-24', 'el-col-md-10'], ['el-col-24', 'el-col-md-14']
        ]);
    });

    it('asks for the user name first, shows it as text, and loads the list only after it', async () => {
        const name = deferred();
        f.on('get_dashboard_username', () => name.promise);
        const w = await mountView();
        expect(f.calls).toEqual([{cmd: 'get_dashboard_username', args: undefined}]);
        expect(w.find('.username-display').exists()).toBe(false);
        name.resolve('<b>bob</b> &amp;');
        await settle();
        expect(f.names()).toEqual(['get_dashboard_username', 'get_workorders']);
        expect(w.find('.card-header').text()).toBe('工单操作欢迎, <b>bob</b> &amp;');
        expect(w.find('.username-display').text()).toBe('欢迎, <b>bob</b> &amp;');
        expect(w.find('.card-header b').exists()).toBe(false);
        expect(logOf(w)).toBe('');
    });

    it('logs both mount failures before any login and shows no welcome and an empty list', async () => {
        f.fail('get_dashboard_username', '未找到登录Cookie');
        f.fail('get_workorders', '用户未登录');
        const w = await mountView();
        expect(logOf(w)).toBe('获取用户名失败: 未找到登录Cookie\n获取工单列表失败: 用户未登录\n');
        expect(w.find('.username-display').exists()).toBe(false);
        expect(listText(w)).toBe('暂无工单数据');
    });

    it.each([
        ['手机 with a number', '手机', '138', {mobile: '138'}, ', mobile=138'],
        ['微信 with a number', '微信', 'wxid', {wx: 'wxid'}, ', wx=wxid'],
        ['微信 left empty', '微信', '', {wx: ''}, ', wx='],
        ['手机 left empty', '手机', '', {mobile: ''}, ', mobile='],
    ])('creates a work order (%s): arguments, log, form and reload',
       async (_name, way, contact, contactArgs, paramTail) => {
           const w = await mountView();
           f.answer('create_ticket_command', '90001');
           f.answer('insert_workorder', null);
           f.answer('get_workorders', list(rec('90001'), rec('1')));
           await fill(w, {影院编码: 'C 1', 问题描述: 'abc', 处理结果: 'done', 号码: contact, 工号: '02'});
           await chooseContact(w, way);
           await click(w, '创建工单');
           expect(f.callsOf('create_ticket_command')).toEqual([
               {n2p: 'C 1', massageQ: 'abc02', ...contactArgs}
           ]);
           expect(f.callsOf('insert_workorder')).toEqual([{code: '90001', n2n: 'C 1', q: 'abc', a: 'done'}]);
           expect(f.names().slice(2)).toEqual([
               'create_ticket_command', 'insert_workorder', 'get_workorders'
           ]);
           expect(logOf(w)).toBe(
               '开始创建工单...\n' +
               '调用 create_ticket...\n' +
               '参数: n2p=C 1, massageQ=abc02' + paramTail + '\n' +
               '工单创建请求成功，返回代码: 90001\n' +
               '正在将工单写入数据库...\n' +
               '工单成功写入数据库。\n');
           expect(formValues(w)).toEqual({...START, 工单ID: '90001', 联系方式: way});
           expect(cardIds(w)).toEqual(['90001', '1']);
       });

    it('starts the log afresh on "创建工单" and sends an empty handling result as the empty text',
       async () => {
           const w = await mountView();
           await click(w, '反馈工单');
           expect(logOf(w)).toBe('请输入要反馈的工单ID\n');
           f.answer('create_ticket_command', '5');
           f.answer('insert_workorder', null);
           await fill(w, {工号: ''});
           await click(w, '创建工单');
           expect(f.callsOf('create_ticket_command')).toEqual([{n2p: '', massageQ: '', mobile: ''}]);
           expect(f.callsOf('insert_workorder')).toEqual([{code: '5', n2n: '', q: '', a: ''}]);
           expect(logOf(w)).toMatch(
               /^开始创建工单...\n调用 create_ticket...\n参数: n2p=, massageQ=, mobile=\n/);
       });

    it('logs a refused creation, records nothing and leaves the form as it was', async () => {
        const w = await mountView();
        f.fail('create_ticket_command', '没有找到编辑链接');
        await fill(w, {影院编码: 'C1', 问题描述: 'abc', 工单ID: 'old'});
        await click(w, '创建工单');
        expect(logOf(w)).toBe(
            '开始创建工单...\n调用 create_ticket...\n参数: n2p=C1, massageQ=abc02, mobile=\n创建工单过程中出错: 没有找到编辑链接\n');
        expect(f.callsOf('insert_workorder')).toEqual([]);
        expect(f.callsOf('get_workorders')).toHaveLength(1);
        expect(formValues(w)).toMatchObject({影院编码: 'C1', 问题描述: 'abc', 工单ID: 'old'});
        expect(disabledState(w).buttons.every((d) => !d)).toBe(true);
    });

    it('logs a failed insert after the two answer lines and keeps the form and the old id', async () => {
        const w = await mountView();
        f.answer('create_ticket_command', '777');
        f.fail('insert_workorder', '插入工单失败: db error');
        await fill(w, {影院编码: 'C1', 问题描述: 'abc', 工单ID: 'old'});
        await click(w, '创建工单');
        expect(logOf(w).split('\n').slice(3)).toEqual([
            '工单创建请求成功，返回代码: 777', '正在将工单写入数据库...',
            '创建工单过程中出错: 插入工单失败: db error', ''
        ]);
        expect(formValues(w)).toMatchObject({影院编码: 'C1', 问题描述: 'abc', 工单ID: 'old'});
        expect(f.callsOf('get_workorders')).toHaveLength(1);
    });

    it('feeds back the new work order at once after creating it', async () => {
        const w = await mountView();
        f.answer('create_ticket_command', '42');
        f.answer('insert_workorder', null);
        f.answer('feedback_workorder', null);
        await click(w, '创建工单');
        await click(w, '反馈工单');
        expect(f.callsOf('feedback_workorder')).toEqual([{gdid: '42'}]);
    });

    it.each([
        [
            '反馈工单', 'feedback_workorder', '请输入要反馈的工单ID', '开始反馈工单 A 7...',
            '工单 A 7 反馈成功。', '反馈工单 A 7 出错: '
        ],
        [
            '关闭工单', 'close_workorder', '请输入要关闭的工单ID', '开始关闭工单 A 7...',
            '工单 A 7 关闭成功。', '关闭工单出错: '
        ],
    ])('"%s": refusal, success with reload, failure without',
       async (label, cmd, refused, start, success, failure) => {
           const w = await mountView();
           await click(w, label);
           expect(f.callsOf(cmd)).toEqual([]);
           expect(disabledState(w).buttons.every((d) => !d)).toBe(true);

           await fill(w, {工单ID: 'A 7', 处理结果: 'not sent'});
           f.answer(cmd, null);
           await click(w, label);
           expect(f.callsOf('get_workorders')).toHaveLength(2);
           f.fail(cmd, '未找到登录Cookie');
           await click(w, label);
           expect(f.callsOf('get_workorders')).toHaveLength(2);

           expect(f.callsOf(cmd)).toEqual([{gdid: 'A 7'}, {gdid: 'A 7'}]);
           expect(logOf(w)).toBe(
               [refused, start, success, start, failure + '未找到登录Cookie', ''].join('\n'));
           expect(formValues(w)).toMatchObject({工单ID: 'A 7', 处理结果: 'not sent'});
       });

    it.each([
        [
            '反馈今日工单', 'feedback_today_workorders', '开始反馈今日所有工单...', '成功反馈 3/4 个工单',
            '反馈今日工单出错: '
        ],
        [
            '关闭今日工单', 'close_today_workorders', '开始关闭今日所有工单...', '成功关闭 0/0 个工单',
            '关闭今日工单出错: '
        ],
        [
            '反馈并关闭今日工单', 'feedback_and_close_today_workorders', '开始反馈并关闭今日所有工单...',
            '成功反馈 3/4 个, 成功关闭 4/4 个', '反馈并关闭今日工单出错: '
        ],
    ])('"%s": logs the summary and reloads, or logs the failure',
       async (label, cmd, start, summary, failure) => {
           const w = await mountView();
           f.answer(cmd, summary);
           await click(w, label);
           expect(f.callsOf('get_workorders')).toHaveLength(2);
           f.fail(cmd, '用户未登录');
           await click(w, label);
           expect(f.callsOf('get_workorders')).toHaveLength(2);
           expect(f.calls.filter((c) => c.cmd === cmd)).toEqual([
               {cmd, args: undefined}, {cmd, args: undefined}
           ]);
           expect(logOf(w)).toBe([start, summary, start, failure + '用户未登录', ''].join('\n'));
       });

    it('disables only the operations form while an action runs, the log included', async () => {
        const w = await mountView();
        const none = {
            inputs: INPUTS.map(() => false),
            radios: [false, false],
            buttons: FORM_BUTTONS.map(() => false)
        };
        const all = {
            inputs: INPUTS.map(() => true),
            radios: [true, true],
            buttons: FORM_BUTTONS.map(() => true)
        };
        expect(disabledState(w)).toEqual(none);
        const done = deferred();
        f.on('close_today_workorders', () => done.promise);
        await click(w, '关闭今日工单');
        expect(disabledState(w)).toEqual(all);
        expect(w.find('.action-bar').findAll('button').every((b) => b.attributes('disabled') === undefined))
            .toBe(true);
        expect(w.find('.order-list .el-checkbox').classes()).not.toContain('is-disabled');
        await button(w, '创建工单').trigger('click');
        await settle();
        expect(f.callsOf('create_ticket_command')).toEqual([]);
        done.resolve('成功关闭 1/1 个工单');
        await settle();
        expect(disabledState(w)).toEqual(none);
        expect(logDisabled(w)).toBe(true);
    });

    it('appends a line without rewriting the lines already shown, and starts afresh on "创建工单"', async () => {
        const w = await mountView();
        await click(w, '反馈工单');
        const first = logBox(w).element.querySelector('div div');
        expect(first.textContent).toBe('请输入要反馈的工单ID\n');
        // A burst of lines in one task, then one more on its own.
        for (let i = 0; i < 249; ++i) {
            button(w, '反馈工单').element.click();
        }
        await settle();
        await click(w, '关闭工单');
        expect(logOf(w)).toBe('请输入要反馈的工单ID\n'.repeat(250) + '请输入要关闭的工单ID\n');
        expect(first.isConnected).toBe(true);
        expect(logBox(w).element.querySelector('div div')).toBe(first);
        // Lines are kept in blocks, so that a new line never makes the whole log be laid out again.
        const blocks = Array.from(logBox(w).element.children, (b) => b.children.length);
        expect(blocks.length).toBeGreaterThan(1);
        expect(Math.max(...blocks)).toBeLessThanOrEqual(100);

        f.fail('create_ticket_command', 'refused');
        await click(w, '创建工单');
        expect(first.isConnected).toBe(false);
        expect(logOf(w).split('\n')[0]).toBe('开始创建工单...');
    });

    it('does nothing on Enter in a text input', async () => {
        const w = await mountView();
        await fill(w, {工单ID: '9'});
        await field(w, '工单ID').trigger('keyup', {key: 'Enter'});
        await field(w, '工单ID').trigger('keydown', {key: 'Enter'});
        await settle();
        expect(f.names()).toEqual(['get_dashboard_username', 'get_workorders']);
        expect(logOf(w)).toBe('');
    });
});
