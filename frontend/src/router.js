// The route table of the application and the router built on it.
import {createRouter, createWebHistory} from 'vue-router';

import Login from './views/Login.vue';
import WorkOrder from './views/workorder.vue';

export const routes = [
    {path: '/', redirect: '/login'},
    {path: '/login', name: 'Login', component: Login},
    {path: '/workorder', name: 'WorkOrder', component: WorkOrder},
];

// Tests hand in a memory history; the page uses the browser's history at the root path.
export function createAppRouter(history = createWebHistory('/')) { return createRouter({history, routes}); }
