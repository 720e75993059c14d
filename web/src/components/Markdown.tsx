import DOMPurify from 'dompurify';
import { useMemo } from 'preact/hooks';
import { renderMarkdown } from '../lib/markdown';

export function Markdown({ text }: { text: string }) {
  const html = useMemo(() => renderMarkdown(text, DOMPurify), [text]);
  return <div class="prose" dangerouslySetInnerHTML={{ __html: html }} />;
}
