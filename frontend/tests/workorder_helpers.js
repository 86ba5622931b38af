// Mounting and reading the work-order view the way a user sees it.
import {flushPromises, mount} from '@vue/test-utils';
import ElementPlus from 'element-plus';
import WorkOrder from '../src/views/workorder.vue';

export function rec(gdid, fields = {}) {
    return {
        gdid,
        n2n: 'N' + gdid,
        messageq: 'q' + gdid,
        messagea: 'a' + gdid,
        iscreate: 0,
        isfeedback: 0,
        isclose: 0,
        ...fields,
    };
}

export function list(...orders) { return {orders, total: orders.length}; }

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function settle() {
    await flushPromises();
    await sleep(0);
    await flushPromises();
}

export async function mountView() {
    const wrapper = mount(WorkOrder, {global: {plugins: [ElementPlus]}, attachTo: document.body});
    await settle();
    return wrapper;
}

// The log's text as the view shows it, a line feed ending each line.
export function logOf(wrapper) { return logBox(wrapper).element.textContent; }

export function logBox(wrapper) { return wrapper.find('[role="log"]'); }

export function formItem(wrapper, label) {
    return wrapper.findAll('.el-form-item').find((item) => {
        const text = item.find('.el-form-item__label');
        return text.exists() && text.text() === label;
    });
}

export function field(wrapper, label) { return formItem(wrapper, label).find('input, textarea'); }

export async function fill(wrapper, values) {
    for (const [label, value] of Object.entries(values)) {
        await field(wrapper, label).setValue(value);
    }
}

export function button(wrapper, text) {
    const found = wrapper.findAll('button').find((b) => b.text() === text);
    if (!found) {
        throw new Error('no button ' + text);
    }
    return found;
}

export async function click(wrapper, text) {
    await button(wrapper, text).trigger('click');
    await settle();
}

export function cards(wrapper) { return wrapper.findAll('.order-item'); }

export function cardIds(wrapper) { return cards(wrapper).map((card) => card.attributes('data-gdid')); }

export function listText(wrapper) {
    return wrapper.find('.loading-text').exists() ? wrapper.find('.loading-text').text() : null;
}

export function count(wrapper) { return wrapper.find('.order-count').text(); }

export async function tick(wrapper, gdid, nth = 0) {
    const card = cards(wrapper).filter((c) => c.attributes('data-gdid') === gdid)[nth];
    await card.find('.el-checkbox input').trigger('click');
    await settle();
}

export function ticked(wrapper) {
    return cards(wrapper).map((card) => card.find('.el-checkbox').classes().includes('is-checked'));
}

// The three selects of the bar by what they are for; their option lists are teleported to the body.
const SELECTS = {
    range: 0,
    feedback: 1,
    close: 2
};

function selectOf(wrapper, which) { return wrapper.findAll('.action-bar .el-select')[SELECTS[which]]; }

export function selectShows(wrapper, which) {
    return selectOf(wrapper, which).find('.el-select__placeholder').text();
}

export async function choose(wrapper, which, optionText) {
    await selectOf(wrapper, which).find('.el-select__wrapper').trigger('click');
    await settle();
    const option = Array.from(document.body.querySelectorAll('.el-select-dropdown__item'))
                       .find((li) => li.textContent.trim() === optionText);
    option.click();
    await settle();
}

export async function clear(wrapper, which) {
    const select = selectOf(wrapper, which);
    await select.trigger('mouseenter');
    await settle();
    await select.find('.el-select__clear').trigger('click');
    await settle();
}
