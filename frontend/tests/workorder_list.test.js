import {afterEach, beforeEach, describe, expect, it, vi} from 'vitest';
import {createFakeInvoke, deferred} from './fake_invoke.js';
import {button, cardIds, cards, choose, clear, click, count, list, listText, logOf, mountView, rec, selectShows, settle, tick, ticked} from './workorder_helpers.js';

const fake = vi.hoisted(() => ({current: null}));
vi.mock('../src/invoke.js', () => ({invoke: (cmd, args) => fake.current.invoke(cmd, args)}));

// Records of every flag pairing, plus one whose flags came as text, which no filter option matches.
const MIXED = [
    rec('00'),
    rec('10', {isfeedback: 1}),
    rec('01', {isclose: 1}),
    rec('11', {isfeedback: 1, isclose: 1}),
    rec('s', {isfeedback: '1', isclose: '0'}),
];

describe('work-order list', () => {
    let f;
    beforeEach(() => {
        f = createFakeInvoke();
        fake.current = f;
        f.answer('get_dashboard_username', 'alice');
    });
    afterEach(() => {
        document.body.innerHTML = '';
    });

    it('shows the loading text from the start until the first load ends, also during the user-name call',
       async () => {
           const name = deferred();
           const load = deferred();
           f.on('get_dashboard_username', () => name.promise);
           f.on('get_workorders', () => load.promise);
           const w = await mountView();
           expect(listText(w)).toBe('正在加载工单数据...');
           expect(f.names()).toEqual(['get_dashboard_username']);
           name.resolve('alice');
           await settle();
           expect(f.callsOf('get_workorders')).toEqual([{range: 'today'}]);
           expect(listText(w)).toBe('正在加载工单数据...');
           load.resolve(list(rec('1')));
           await settle();
           expect(listText(w)).toBeNull();
           expect(cardIds(w)).toEqual(['1']);
       });

    it('draws each record as plain text with its tags, and "暂无处理结果" without a result', async () => {
        f.answer(
            'get_workorders',
            list(
                rec('<i>7</i>', {
                    n2n: '&amp;',
                    messageq: '<b>bold</b>',
                    messagea: null,
                    isfeedback: 1,
                }),
                rec('8', {messagea: '', isclose: 1, iscreate: 1}),
                rec('9', {messagea: '<script>x()</script>'})));
        const w = await mountView();
        const texts = cards(w).map(
            (card) => ({
                header: card.findAll('.order-header span').map((s) => s.text()),
                body: card.findAll('.order-body p').map((p) => p.text()),
                tags: card.findAll('.el-tag').map(
                    (t) => [t.text(), t.classes().find((c) => /^el-tag--(success|warning)$/.test(c))]),
            }));
        expect(texts).toEqual([
            {
                header: ['工单ID: <i>7</i>', '影院编码: &amp;'],
                body: ['问题描述: <b>bold</b>', '处理结果: 暂无处理结果'],
                tags: [
                    ['已创建', 'el-tag--success'], ['已反馈', 'el-tag--success'],
                    ['未关闭', 'el-tag--warning']
                ],
            },
            {
                header: ['工单ID: 8', '影院编码: N8'],
                body: ['问题描述: q8', '处理结果: 暂无处理结果'],
                tags: [
                    ['未创建', 'el-tag--warning'], ['未反馈', 'el-tag--warning'],
                    ['已关闭', 'el-tag--success']
                ],
            },
            {
                header: ['工单ID: 9', '影院编码: N9'],
                body: ['问题描述: q9', '处理结果: <script>x()</script>'],
                tags: [
                    ['已创建', 'el-tag--success'], ['未反馈', 'el-tag--warning'],
                    ['未关闭', 'el-tag--warning']
                ],
            },
        ]);
        expect(w.find('.order-list i, .order-list b, .order-list script').exists()).toBe(false);
        expect(cards(w)[0].find('.order-body strong').text()).toBe('问题描述:');
    });

    it.each([
        ['no filter', [], ['00', '10', '01', '11', 's']],
        ['未反馈', [['feedback', '未反馈']], ['00', '01']],
        ['已反馈', [['feedback', '已反馈']], ['10', '11']],
        ['未关闭', [['close', '未关闭']], ['00', '10']],
        ['已关闭', [['close', '已关闭']], ['01', '11']],
        ['both filters', [['feedback', '已反馈'], ['close', '未关闭']], ['10']],
    ])('filters by the flags as numbers: %s', async (_name, choices, shown) => {
        f.answer('get_workorders', list(...MIXED));
        const w = await mountView();
        for (const [which, option] of choices) {
            await choose(w, which, option);
        }
        expect(cardIds(w)).toEqual(shown);
        expect(count(w)).toBe('工单总数: ' + shown.length);
        expect(f.callsOf('get_workorders')).toHaveLength(1);
    });

    it('clears a filter without loading, and says "暂无工单数据" when the filters hide everything',
       async () => {
           f.answer('get_workorders', {orders: [rec('1'), rec('2')], total: 99});
           const w = await mountView();
           expect(count(w)).toBe('工单总数: 2');
           await choose(w, 'feedback', '已反馈');
           expect(listText(w)).toBe('暂无工单数据');
           expect(count(w)).toBe('工单总数: 0');
           await clear(w, 'feedback');
           expect(selectShows(w, 'feedback')).toBe('反馈状态');
           expect(cardIds(w)).toEqual(['1', '2']);
           expect(f.callsOf('get_workorders')).toHaveLength(1);
       });

    it('loads the other range on a change only, and again by the refresh button', async () => {
        f.answer('get_workorders', list(rec('1')));
        const w = await mountView();
        expect(selectShows(w, 'range')).toBe('今日工单');
        await choose(w, 'range', '今日工单');
        expect(f.callsOf('get_workorders')).toEqual([{range: 'today'}]);
        await choose(w, 'range', '本月工单');
        await w.find('.order-count button.ml-2').trigger('click');
        await settle();
        expect(f.callsOf('get_workorders')).toEqual([{range: 'today'}, {range: 'month'}, {range: 'month'}]);
        expect(w.find('.action-bar .el-select .el-select__clear').exists()).toBe(false);
    });

    it('keeps the list on a failed load and logs the failure', async () => {
        f.answer('get_workorders', list(rec('1')));
        const w = await mountView();
        f.fail('get_workorders', '查询工单失败: db error');
        await w.find('.order-count button').trigger('click');
        await settle();
        expect(cardIds(w)).toEqual(['1']);
        expect(listText(w)).toBeNull();
        expect(logOf(w)).toBe('获取工单列表失败: 查询工单失败: db error\n');
    });

    it('lets the newest load decide when answers come out of order', async () => {
        const first = deferred();
        const second = deferred();
        const loads = [first, second];
        f.answer('get_workorders', list(rec('0')));
        const w = await mountView();
        f.on('get_workorders', () => loads.shift().promise);
        await w.find('.order-count button').trigger('click');
        await w.find('.order-count button').trigger('click');
        second.resolve(list(rec('new')));
        await settle();
        expect(cardIds(w)).toEqual(['new']);
        first.resolve(list(rec('old')));
        await settle();
        expect(cardIds(w)).toEqual(['new']);
        expect(listText(w)).toBeNull();
    });

    it('"全选" adds the missing ids in list order, ignoring the filters, and clears when all are in',
       async () => {
           f.answer('get_workorders', list(rec('a'), rec('b', {isfeedback: 1}), rec('c')));
           f.answer('feedback_selected_workorders', '成功反馈 0/3 个工单');
           const w = await mountView();
           await tick(w, 'c');
           await choose(w, 'feedback', '未反馈');
           await click(w, '全选');
           await clear(w, 'feedback');
           expect(ticked(w)).toEqual([true, true, true]);
           f.fail('feedback_selected_workorders', 'x');
           await click(w, '反馈选中');
           expect(f.callsOf('feedback_selected_workorders')).toEqual([{gdids: ['c', 'a', 'b']}]);
           await click(w, '全选');
           expect(ticked(w)).toEqual([false, false, false]);
       });

    it('"全选" clears ids of records no longer loaded, whether every loaded one is in or none is loaded',
       async () => {
           f.answer('get_workorders', list(rec('a'), rec('b')));
           const w = await mountView();
           await tick(w, 'a');
           await tick(w, 'b');
           f.answer('get_workorders', list(rec('b')));
           await w.find('.order-count button').trigger('click');
           await settle();
           await click(w, '全选');
           f.answer('get_workorders', list(rec('a')));
           await w.find('.order-count button').trigger('click');
           await settle();
           expect(ticked(w)).toEqual([false]);
           await tick(w, 'a');
           f.answer('get_workorders', list());
           await w.find('.order-count button').trigger('click');
           await settle();
           await click(w, '全选');
           await click(w, '结束选中');
           expect(logOf(w)).toBe('请先选择要关闭的工单。\n');
           expect(f.callsOf('close_selected_workorders')).toEqual([]);
       });

    it('keeps ids hidden by a filter or dropped by a reload, sends them in the order ticked and counts them',
       async () => {
           f.answer('get_workorders', list(rec('x'), rec('y'), rec('z', {isclose: 1})));
           const w = await mountView();
           await tick(w, 'z');
           await tick(w, 'x');
           await tick(w, 'y');
           await tick(w, 'y');
           await tick(w, 'y');
           await choose(w, 'close', '未关闭');
           f.answer('get_workorders', list(rec('x')));
           await choose(w, 'range', '本月工单');
           const done = deferred();
           f.on('close_selected_workorders', () => done.promise);
           f.answer('get_workorders', list(rec('x', {isclose: 1})));
           await click(w, '结束选中');
           expect(f.callsOf('close_selected_workorders')).toEqual([{gdids: ['z', 'x', 'y']}]);
           done.resolve('成功关闭 3/3 个工单');
           await settle();
           expect(logOf(w)).toBe('开始批量关闭 3 个工单...\n成功关闭 3/3 个工单\n');
           expect(f.callsOf('get_workorders').at(-1)).toEqual({range: 'month'});
           await clear(w, 'close');
           expect(cardIds(w)).toEqual(['x']);
           expect(ticked(w)).toEqual([false]);
           await click(w, '结束选中');
           expect(logOf(w)).toMatch(/请先选择要关闭的工单。\n$/);
       });

    it.each([
        [
            '反馈选中', 'feedback_selected_workorders', '请先选择要反馈的工单。', '开始批量反馈 ',
            '成功反馈 2/2 个工单', '批量反馈出错: '
        ],
        [
            '结束选中', 'close_selected_workorders', '请先选择要关闭的工单。', '开始批量关闭 ',
            '成功关闭 2/2 个工单', '批量关闭出错: '
        ],
    ])('"%s": refusal, success (reload, then cleared) and failure (ticks stay)',
       async (label, cmd, refused, start, summary, failure) => {
           f.answer('get_workorders', list(rec('1'), rec('2')));
           const w = await mountView();
           await click(w, label);
           expect(logOf(w)).toBe(refused + '\n');
           expect(f.callsOf(cmd)).toEqual([]);

           await tick(w, '2');
           await tick(w, '1');
           f.fail(cmd, '未找到登录Cookie');
           await click(w, label);
           expect(ticked(w)).toEqual([true, true]);
           expect(f.callsOf('get_workorders')).toHaveLength(1);

           f.answer(cmd, summary);
           await click(w, label);
           expect(f.callsOf(cmd)).toEqual([{gdids: ['2', '1']}, {gdids: ['2', '1']}]);
           expect(f.callsOf('get_workorders')).toHaveLength(2);
           expect(ticked(w)).toEqual([false, false]);
           expect(logOf(w)).toBe(
               refused + '\n' + start + '2 个工单...\n' + failure + '未找到登录Cookie\n' + start +
               '2 个工单...\n' + summary + '\n');
       });

    it('clears the whole selection after a successful batch, also a tick made while it ran', async () => {
        f.answer('get_workorders', list(rec('1'), rec('2')));
        const w = await mountView();
        await tick(w, '1');
        const done = deferred();
        f.on('feedback_selected_workorders', () => done.promise);
        await click(w, '反馈选中');
        await tick(w, '2');
        done.resolve('成功反馈 1/1 个工单');
        await settle();
        expect(ticked(w)).toEqual([false, false]);
    });

    it('draws records that share an id, ticks them together and sends the id once', async () => {
        f.answer(
            'get_workorders', list(rec('d', {messageq: 'first'}), rec('e'), rec('d', {messageq: 'second'})));
        f.answer('feedback_selected_workorders', '成功反馈 1/1 个工单');
        const w = await mountView();
        expect(cardIds(w)).toEqual(['d', 'e', 'd']);
        await tick(w, 'd', 1);
        expect(ticked(w)).toEqual([true, false, true]);
        await click(w, '反馈选中');
        expect(f.callsOf('feedback_selected_workorders')).toEqual([{gdids: ['d']}]);
        expect(logOf(w)).toMatch(/^开始批量反馈 1 个工单...\n/);
    });

    it('keeps the elements of the cards that stay shown across a filter, a tick and a clear', async () => {
        f.answer('get_workorders', list(rec('a'), rec('b', {isfeedback: 1}), rec('a'), rec('c')));
        const w = await mountView();
        const before = cards(w).map((card) => card.element);
        await choose(w, 'feedback', '未反馈');
        expect(cardIds(w)).toEqual(['a', 'a', 'c']);
        await tick(w, 'c');
        await clear(w, 'feedback');
        const after = cards(w).map((card) => card.element);
        expect(after.map((el, i) => el === before[i])).toEqual([true, false, true, true]);
        expect(ticked(w)).toEqual([false, false, false, true]);
    });

    it('leaves every list control enabled while a batch runs, and the batch disables the form', async () => {
        f.answer('get_workorders', list(rec('1')));
        const w = await mountView();
        await tick(w, '1');
        const done = deferred();
        f.on('close_selected_workorders', () => done.promise);
        await click(w, '结束选中');
        const bar = w.find('.action-bar');
        expect(bar.findAll('button').every((b) => b.attributes('disabled') === undefined)).toBe(true);
        expect(bar.findAll('.el-select').every((s) => !s.find('.is-disabled').exists())).toBe(true);
        expect(w.find('.order-list .el-checkbox').classes()).not.toContain('is-disabled');
        expect(button(w, '创建工单').attributes('disabled')).toBeDefined();
        done.resolve('成功关闭 1/1 个工单');
        await settle();
        expect(button(w, '创建工单').attributes('disabled')).toBeUndefined();
    });
});
