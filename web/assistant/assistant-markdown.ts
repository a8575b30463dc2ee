// The assistant's Markdown subset as HTML. The whole text is escaped before any tag is made, so
// the only markup in the result is this renderer's own; what it sets aside on the way (code,
// link openings, fenced blocks) waits behind markers made of NUL characters, which the input
// cannot hold: every NUL of the input is replaced first.
const NUL = '\u0000';
const BLOCK = `${NUL}B`;
const PIECE = `${NUL}P`;
const blockMarker = (index: number): string => `${BLOCK}${index}${NUL}`;
const pieceMarker = (index: number): string => `${PIECE}${index}${NUL}`;
const BLOCK_MARKERS = /\u0000B(\d+)\u0000/g;
const PIECE_MARKERS = /\u0000P(\d+)\u0000/g;
const ALLOWED_LINK = /^(https?:|mailto:)/i;

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// The inline rules, on text that is already escaped.
export function renderAssistantInline(text: string): string {
  const pieces: string[] = [];
  const setAside = (html: string): string => pieceMarker(pieces.push(html) - 1);

  let out = text.replace(/`([^`\n]+)`/g, (_m, code: string) => setAside(`<code>${code}</code>`));
  out = out.replace(/\[([^\]]*)\]\(([^)\s]+)\)/g, (whole, label: string, address: string) => {
    const href = address.trim();
    if (!ALLOWED_LINK.test(href)) return whole;
    const open = setAside(`<a href="${href.replace(/&quot;/g, '%22')}" target="_blank" rel="noopener noreferrer">`);
    return `${open}${label}${setAside('</a>')}`;
  });
  out = out
    .replace(/\*\*([^*\n]+?)\*\*/g, '<strong>$1</strong>')
    .replace(/__([^_\n]+?)__/g, '<strong>$1</strong>')
    .replace(/(?<!\*)\*([^*\n]+)\*(?!\*)/g, '<em>$1</em>')
    .replace(/(?<![\p{L}\p{N}_])_([^_\n]+)_(?!_)/gu, '<em>$1</em>');
  return out.replace(PIECE_MARKERS, (_m, index: string) => pieces[Number(index)] ?? '');
}

type ListKind = 'ul' | 'ol';

export function renderAssistantMarkdown(markdown: string): string {
  if (!markdown) return '';
  const blocks: string[] = [];
  let text = escapeHtml(markdown.replace(/\u0000/g, '\uFFFD')).replace(/\r\n/g, '\n');
  text = text.replace(/```[A-Za-z0-9_-]*\n([\s\S]*?)```/g, (_m, code: string) => {
    blocks.push(`<pre><code>${code.replace(/\n+$/, '')}</code></pre>`);
    return blockMarker(blocks.length - 1);
  });

  const out: string[] = [];
  let paragraph: string[] = [];
  let list: ListKind | null = null;
  const closeParagraph = (): void => {
    if (paragraph.length > 0) out.push(`<p>${renderAssistantInline(paragraph.join(' '))}</p>`);
    paragraph = [];
  };
  const closeList = (): void => {
    if (list) out.push(`</${list}>`);
    list = null;
  };
  const item = (kind: ListKind, body: string): void => {
    closeParagraph();
    if (list !== kind) {
      closeList();
      out.push(`<${kind}>`);
      list = kind;
    }
    out.push(`<li>${renderAssistantInline(body)}</li>`);
  };

  const lines = text.split('\n').map((line) => line.replace(/\s+$/, ''));
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    let match: RegExpMatchArray | null;
    if ((match = line.match(/^\s*\u0000B(\d+)\u0000\s*$/))) {
      closeParagraph();
      closeList();
      out.push(blocks[Number(match[1])]);
    } else if (line.trim() === '') {
      closeParagraph();
      closeList();
    } else if ((match = line.match(/^(#{1,3})\s+(.+)$/))) {
      closeParagraph();
      closeList();
      const level = match[1].length;
      out.push(`<h${level}>${renderAssistantInline(match[2])}</h${level}>`);
    } else if (/^\s*(-{3,}|\*{3,})\s*$/.test(line)) {
      closeParagraph();
      closeList();
      out.push('<hr>');
    } else if (/^\s*&gt; ?/.test(line)) {
      closeParagraph();
      closeList();
      const quoted: string[] = [];
      while (i < lines.length && /^\s*&gt; ?/.test(lines[i])) quoted.push(lines[i++].replace(/^\s*&gt; ?/, ''));
      i -= 1;
      out.push(`<blockquote>${renderAssistantInline(quoted.join(' '))}</blockquote>`);
    } else if ((match = line.match(/^\s*[-*]\s+(.+)$/))) {
      item('ul', match[1]);
    } else if ((match = line.match(/^\s*\d+\.\s+(.+)$/))) {
      item('ol', match[1]);
    } else {
      closeList();
      paragraph.push(line);
    }
  }
  closeParagraph();
  closeList();
  // A fence that shares its line with other text lands inside that text: it shows as its block.
  return out.join('\n').replace(BLOCK_MARKERS, (_m, index: string) => blocks[Number(index)] ?? '');
}
