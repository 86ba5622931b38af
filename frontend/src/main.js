import {createApp} from 'vue';
import ElementPlus from 'element-plus';
import zhCn from 'element-plus/es/locale/lang/zh-cn';
import './style.css';
import App from './App.vue';
import {createAppRouter} from './router.js';
// Last, so that the style sheet holds our own rules first and the widget theme after them.
import 'element-plus/dist/index.css';

createApp(App).use(createAppRouter()).use(ElementPlus, {locale: zhCn}).mount('#app');
