import vue from '@vitejs/plugin-vue';
import {fileURLToPath} from 'node:url';
import {defineConfig} from 'vite';

// The style sheet holds non-ASCII text (font names); name its encoding so it never depends on the
// page's. The minifier drops the declaration, so it is put back on the finished file.
function cssCharset() {
    return {
        name: 'css-charset',
        enforce: 'post',
        generateBundle(_options, bundle) {
            for (const file of Object.values(bundle)) {
                if (file.type !== 'asset' || !file.fileName.endsWith('.css')) {
                    continue;
                }
                const text =
                    typeof file.source === 'string' ? file.source : new TextDecoder().decode(file.source);
                if (!text.startsWith('@charset')) {
                    file.source = '@charset "UTF-8";' + text;
                }
            }
        },
    };
}

// The native build embeds dist/ as a fixed set of files: the entry page, one script, one style sheet
// and the images of public/. So nothing is split or inlined into extra chunks.
export default defineConfig({
    base: '/',
    plugins: [vue(), cssCharset()],
    build: {
        outDir: 'dist',
        emptyOutDir: true,
        // The bundle carries the whole widget set; its size is expected.
        chunkSizeWarningLimit: 4096,
        assetsInlineLimit: 0,
    },
    test: {
        environment: 'jsdom',
        include: ['tests/**/*.test.js'],
        // A busy machine can take many times longer than a quiet one; no test waits on the clock, so
        // the bound only ends a test that truly hangs.
        testTimeout: 60000,
        // The package's ES build lets form validation pass silently under Vitest; the full bundle
        // runs the rules for real.
        alias: [
            {
                find: /^element-plus$/,
                replacement: fileURLToPath(
                    new URL('./node_modules/element-plus/dist/index.full.mjs', import.meta.url),
                    ),
            },
        ],
    },
});
