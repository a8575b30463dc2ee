import { describe, expect, it } from 'vitest';
import { renderAssistantInline, renderAssistantMarkdown } from './assistant-markdown';

describe('Markdown blocks', () => {
  it.each([
    ['empty text', '', ''],
    ['a paragraph joins its lines', 'one\ntwo  \r\nthree', '<p>one two three</p>'],
    ['blank lines part paragraphs', 'a\n\nb', '<p>a</p>\n<p>b</p>'],
    ['### makes a third-level heading', '### Title', '<h3>Title</h3>'],
    ['# makes a first-level heading', '# Big *one*', '<h1>Big <em>one</em></h1>'],
    ['six # make a paragraph', '###### word', '<p>###### word</p>'],
    ['a rule of dashes', 'a\n---\nb', '<p>a</p>\n<hr>\n<p>b</p>'],
    ['a rule of stars with spaces around', '  ***  ', '<hr>'],
    ['quoted lines join', '> first\n>second\nafter', '<blockquote>first second</blockquote>\n<p>after</p>'],
    ['a bulleted list', '- a\n* b', '<ul>\n<li>a</li>\n<li>b</li>\n</ul>'],
    ['a numbered list counts from one', '3. c\n7. d', '<ol>\n<li>c</li>\n<li>d</li>\n</ol>'],
    [
      'a numbered item then a bullet switches the list',
      '1. one\n- two',
      '<ol>\n<li>one</li>\n</ol>\n<ul>\n<li>two</li>\n</ul>',
    ],
    ['a paragraph line closes a list', '- a\ntext', '<ul>\n<li>a</li>\n</ul>\n<p>text</p>'],
    ['a list item closes the paragraph', 'text\n- a', '<p>text</p>\n<ul>\n<li>a</li>\n</ul>'],
    [
      'a fenced block keeps its text as it is',
      '```ts\nconst a = **b**;\n\n```\nafter',
      '<pre><code>const a = **b**;</code></pre>\n<p>after</p>',
    ],
    ['a fence inside a line still shows as its block', 'see ```\nx```', '<p>see <pre><code>x</code></pre></p>'],
  ])('%s', (_name, markdown, html) => {
    expect(renderAssistantMarkdown(markdown)).toBe(html);
  });
});

describe('inline rules', () => {
  it.each([
    ['bold and italic in one line', '**bold** and *it*', '<strong>bold</strong> and <em>it</em>'],
    ['underscores too', '__b__ _i_', '<strong>b</strong> <em>i</em>'],
    ['no italic inside a word', 'snake_case_name', 'snake_case_name'],
    ['stars inside code stay literal', '`a *b* c` *d*', '<code>a *b* c</code> <em>d</em>'],
    [
      'an https link opens in a new window',
      '[docs](https://kavro.example/a?b=1&c=2)',
      '<a href="https://kavro.example/a?b=1&amp;c=2" target="_blank" rel="noopener noreferrer">docs</a>',
    ],
    [
      'a mailto link in capitals',
      '[mail](MAILTO:a@b.c)',
      '<a href="MAILTO:a@b.c" target="_blank" rel="noopener noreferrer">mail</a>',
    ],
    ['a link of another scheme stays text', '[x](ftp://host/file)', '[x](ftp://host/file)'],
  ])('%s', (_name, markdown, html) => {
    expect(renderAssistantMarkdown(markdown)).toBe(`<p>${html}</p>`);
  });

  it('works on already escaped text', () => {
    expect(renderAssistantInline('&lt;b&gt; **x**')).toBe('&lt;b&gt; <strong>x</strong>');
  });
});

// What must never come out as markup of its own.
describe('hostile answers', () => {
  const corpus = [
    ['a script tag', '<script>alert(1)</script>'],
    ['an image with a handler', '<img src=x onerror=alert(1)>'],
    ['a javascript link', '[click](javascript:alert(1))'],
    ['a javascript link in capitals', '[click](JavaScript:alert(1))'],
    ['an entity-hidden scheme', '[click](java&#115;cript:alert(1))'],
    ['a data link', '[x](data:text/html;base64,PHNjcmlwdD4=)'],
    ['a quote breaking the href', '[x](https://a.b/"onmouseover="alert(1))'],
    ['an apostrophe breaking out', "[x](https://a.b/'><script>)"],
    ['bold inside an address', '[x](https://a.b/**c**)'],
    ['a forged piece marker', '\u0000P0\u0000 `code`'],
    ['a forged block marker', '\u0000B0\u0000\n```\nx```'],
    ['a heading with a tag', '# <iframe src=//evil>'],
    ['a list item with a tag', '- <svg onload=alert(1)>'],
    ['a quote with a tag', '> <a href=javascript:x>'],
    ['a fenced block with a tag', '```\n</code></pre><script>x</script>\n```'],
    ['inline code with a tag', '`</code><script>`'],
  ];

  it.each(corpus)('%s', (_name, markdown) => {
    const html = renderAssistantMarkdown(markdown);
    const doc = new DOMParser().parseFromString(`<div id="root">${html}</div>`, 'text/html');
    const allowed = new Set([
      'DIV',
      'P',
      'H1',
      'H2',
      'H3',
      'HR',
      'BLOCKQUOTE',
      'UL',
      'OL',
      'LI',
      'PRE',
      'CODE',
      'STRONG',
      'EM',
      'A',
    ]);
    for (const element of doc.querySelectorAll('#root *')) {
      expect(allowed.has(element.tagName), `${element.tagName} in ${html}`).toBe(true);
      for (const attribute of element.attributes) {
        expect(element.tagName === 'A' && ['href', 'target', 'rel'].includes(attribute.name), attribute.name).toBe(
          true,
        );
      }
      if (element.tagName === 'A') expect(element.getAttribute('href')).toMatch(/^(https?:|mailto:)/i);
    }
    expect(html).not.toContain('\u0000');
  });

  it('writes a quote in an address as %22 and keeps the attribute whole', () => {
    const html = renderAssistantMarkdown('[x](https://a.b/"c)');
    expect(html).toBe('<p><a href="https://a.b/%22c" target="_blank" rel="noopener noreferrer">x</a></p>');
  });

  it('shows a script tag as text', () => {
    expect(renderAssistantMarkdown('<script>x</script>')).toBe('<p>&lt;script&gt;x&lt;/script&gt;</p>');
  });
});
