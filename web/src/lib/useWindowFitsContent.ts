// A window as high as its page's content, between the given bounds, resized
// only when that height changes.
import { useEffect } from 'preact/hooks';
import { currentWindow } from './bridge';

export interface WindowFit {
  width: number;
  minHeight: number;
  maxHeight?: number;
  // Names the window in the console when resizing fails.
  what: string;
}

export function useWindowFitsContent(ref: { current: HTMLElement | null }, fit: WindowFit) {
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let last = -1;
    const resize = () => {
      const content = Math.ceil(el.getBoundingClientRect().height);
      const height = Math.min(fit.maxHeight ?? Infinity, Math.max(fit.minHeight, content));
      if (height === last) return;
      last = height;
      currentWindow.setSize(fit.width, height).catch((e) => console.error(`Failed to size the ${fit.what}:`, e));
    };
    const observer = new ResizeObserver(resize);
    observer.observe(el);
    resize();
    return () => observer.disconnect();
  }, []);
}
