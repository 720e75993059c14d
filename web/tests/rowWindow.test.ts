import { describe, expect, test } from 'vitest';
import { rowWindow } from '../src/lib/rowWindow';

describe('rows drawn of a long list', () => {
  const base = { scrollTop: 0, viewHeight: 500, rowHeight: 50, count: 1000, margin: 5 };
  test.each([
    ['top of the list', {}, [0, 15]],
    ['scrolled into the middle', { scrollTop: 10_000 }, [195, 215]],
    ['part of a row in view at either edge', { scrollTop: 10_025 }, [195, 216]],
    ['scrolled to the end', { scrollTop: 49_500 }, [985, 1000]],
    ['scrolled past the end of a list that shrank', { count: 20, scrollTop: 49_500 }, [14, 20]],
    ['a list shorter than the view', { count: 3 }, [0, 3]],
    ['an empty list', { count: 0 }, [0, 0]],
    ['a box not laid out yet', { viewHeight: 0 }, [0, 5]],
    ['a row height not known', { rowHeight: 0, count: 10 }, [0, 10]],
    ['the kept row far below the view', { keep: 600 }, [0, 15, 600]],
    ['the kept row far above the view', { scrollTop: 10_000, keep: 3 }, [195, 215, 3]],
    ['the kept row in view', { scrollTop: 10_000, keep: 200 }, [195, 215]],
    ['the kept row in the margin', { scrollTop: 10_000, keep: 214 }, [195, 215]],
    ['the kept row just past the margin', { scrollTop: 10_000, keep: 215 }, [195, 215, 215]],
    ['no kept row', { keep: -1 }, [0, 15]],
    ['a kept row no longer in the list', { count: 20, keep: 20 }, [0, 15]],
  ])('%s', (_, change, [first, last, kept = null]) => {
    expect(rowWindow({ ...base, ...change })).toEqual({ first, last, kept });
  });
});
