import { Check, Copy } from 'lucide-preact';
import { useState } from 'preact/hooks';
import { Button } from './ui';

// "Copy" that reads "Copied" for 2 s once the text is on the clipboard.
export function CopyButton({ text, what }: { text: () => string; what: string }) {
  const [copied, setCopied] = useState(false);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text());
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    } catch (e) {
      console.error(`Failed to copy ${what}:`, e);
    }
  };
  return <Button variant="ghost" size="sm" onClick={copy}>{copied ? <><Check /> Copied</> : <><Copy /> Copy</>}</Button>;
}
