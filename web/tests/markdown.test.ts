import { expect, test } from 'vitest';
import { JSDOM } from 'jsdom';
import createDOMPurify from 'dompurify';
import { renderMarkdown } from '../src/lib/markdown';

const purify = createDOMPurify(new JSDOM('').window as unknown as Window & typeof globalThis);
const render = (text: string) => renderMarkdown(text, purify);

test('GitHub flavour with single line breaks', () => {
  const html = render('# Notes\nfirst\nsecond\n\n- [x] done\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~ `code`');
  expect(html).toContain('<h1>Notes</h1>');
  expect(html).toContain('first<br>second');
  expect(html).toContain('<table>');
  expect(html).toContain('<del>gone</del>');
  expect(html).toContain('<code>code</code>');
  expect(html).toMatch(/<input[^>]*type="checkbox"/);
});

test.each([
  ['a script tag', '<script>alert(1)</script>'],
  ['an onerror attribute', '<img src=x onerror="alert(1)">'],
  ['raw HTML inline', 'hello <b onclick="alert(1)">bold</b> <iframe src="https://x"></iframe>'],
  ['an svg with a handler', '<svg onload="alert(1)"><circle/></svg>'],
  ['a style block', '<style>body{display:none}</style>'],
])('%s stays text, never markup', (_name, input) => {
  const html = render(input);
  const doc = new JSDOM(`<body>${html}</body>`).window.document;
  expect(doc.querySelectorAll('script, img, iframe, svg, style, b').length).toBe(0);
  for (const el of doc.body.querySelectorAll('*')) {
    for (const attr of el.getAttributeNames()) expect(attr.startsWith('on')).toBe(false);
  }
  // What was written is still readable as text.
  expect(doc.body.textContent).toContain(input.slice(1, 6));
});

test.each([
  ['[x](javascript:alert(1))', null],
  ['[x](JaVaScRiPt:alert(1))', null],
  ['[x](data:text/html;base64,PHNjcmlwdD4=)', null],
  ['[x](vbscript:msgbox)', null],
  ['[x](tel:+123)', null],
  ['[x](file:///etc/passwd)', null],
  ['[x](https://example.com/a?b=1)', 'https://example.com/a?b=1'],
  ['[x](http://example.com)', 'http://example.com'],
  ['[x](mailto:me@example.com)', 'mailto:me@example.com'],
  ['<https://auto.example.com>', 'https://auto.example.com'],
])('link %s', (input, href) => {
  const doc = new JSDOM(`<body>${render(input)}</body>`).window.document;
  const link = doc.querySelector('a');
  expect(link).not.toBeNull();
  expect(link!.getAttribute('href')).toBe(href);
  // Links open in the system's browser, never in the page.
  expect(link!.getAttribute('target')).toBe('_blank');
  expect(link!.getAttribute('rel')).toBe('noopener noreferrer');
});

test('images are not loaded', () => {
  const doc = new JSDOM(`<body>${render('![alt](https://example.com/x.png)')}</body>`).window.document;
  expect(doc.querySelector('img')).toBeNull();
});
