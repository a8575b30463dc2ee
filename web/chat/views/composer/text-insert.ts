// Putting a picked emoji into a text field in place of its selection, under the field's length
// limit. Lengths are UTF-16 code units, as the field's maximum length counts them.
import { toasts } from '$core/stores';
import { translate } from '../../../i18n';
import { maxMessageLength } from './composer-files';

export interface Inserted {
  text: string;
  caret: number;
}

// Null when the text would grow past `max`. Without a selection (no field) the emoji goes last.
export function insertAtSelection(
  text: string,
  selection: { start: number; end: number } | null,
  insert: string,
  max: number,
): Inserted | null {
  const start = selection ? Math.min(selection.start, selection.end) : text.length;
  const end = selection ? Math.max(selection.start, selection.end) : text.length;
  if (text.length - (end - start) + insert.length > max) return null;
  return { text: text.slice(0, start) + insert + text.slice(end), caret: start + insert.length };
}

// The composer's and the edit box's insertion: a text that would be too long is refused with the
// message-length toast; otherwise, once the view shows the new text, the caret stands after the
// emoji in the focused field.
export function insertEmoji(
  text: string,
  field: HTMLTextAreaElement | null,
  emoji: string,
  afterUpdate: () => Promise<void>,
): string {
  const selection = field ? { start: field.selectionStart, end: field.selectionEnd } : null;
  const inserted = insertAtSelection(text, selection, emoji, maxMessageLength);
  if (!inserted) {
    toasts.push({ kind: 'danger', message: translate('toasts.messageTooLong', { limit: maxMessageLength }) });
    return text;
  }
  void afterUpdate().then(() => {
    if (!field) return;
    field.focus();
    field.setSelectionRange(inserted.caret, inserted.caret);
  });
  return inserted.text;
}
