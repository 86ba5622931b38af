// The work-order page's shared state: the user's name, the log, the loaded list with its range, the
// selection and the lock that a running command holds on the form. One set per page.
import {ref, shallowRef} from 'vue';

import {invoke} from '../invoke.js';

export function useWorkOrders() {
    const userName = ref('');
    const busy = ref(false);
    const logText = ref('');
    const range = ref('today');
    const loading = ref(true);
    // The records as answered, without reactive proxies: a load replaces the whole list.
    const orders = shallowRef([]);
    // A Set keeps the order in which ids were added, which is the order the batch commands receive. It is
    // replaced as a whole on every change, never changed in place.
    const selected = shallowRef(new Set());

    // Whoever shows the log is told of each appended line and of each fresh start, so that it never has to
    // read the whole log again.
    const logWatchers = new Set();

    function appendLog(line) {
        logText.value += line + '\n';
        logWatchers.forEach((watcher) => watcher(line + '\n'));
    }

    function clearLog() {
        logText.value = '';
        logWatchers.forEach((watcher) => watcher(null));
    }

    // `watcher(text)` gets each appended line with its line feed, and null when the log starts afresh.
    function watchLog(watcher) {
        logWatchers.add(watcher);
        return () => logWatchers.delete(watcher);
    }

    // Loads are neither queued nor cancelled; the answer of the latest one started is the one that counts,
    // so an older answer arriving late cannot replace a newer list.
    let latestLoad = 0;

    async function loadOrders() {
        const load = ++latestLoad;
        loading.value = true;
        try {
            const answer = await invoke('get_workorders', {range: range.value});
            if (load === latestLoad) {
                orders.value = Array.isArray(answer?.orders) ? answer.orders : [];
            }
        } catch (err) {
            appendLog('获取工单列表失败: ' + err);
        } finally {
            if (load === latestLoad) {
                loading.value = false;
            }
        }
    }

    // Runs one command's steps with the form locked: the start line first, and the failure line if a
    // step throws.
    async function runLocked(startLine, failurePrefix, steps) {
        busy.value = true;
        appendLog(startLine);
        try {
            await steps();
        } catch (err) {
            appendLog(failurePrefix + err);
        } finally {
            busy.value = false;
        }
    }

    // On opening: the user's name first, then the list.
    async function start() {
        try {
            userName.value = await invoke('get_dashboard_username');
        } catch (err) {
            appendLog('获取用户名失败: ' + err);
        }
        await loadOrders();
    }

    return {
        userName,
        busy,
        logText,
        range,
        loading,
        orders,
        selected,
        appendLog,
        clearLog,
        watchLog,
        loadOrders,
        runLocked,
        start
    };
}
