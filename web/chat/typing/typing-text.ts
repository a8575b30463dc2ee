// The line above the composer: who else is writing in the open conversation.
import type { TranslateFn } from '../../i18n';

export function typingText(typers: readonly { username: string }[], t: TranslateFn): string {
  if (typers.length === 0) return '';
  if (typers.length === 1) return t('typing.someoneTyping', { name: typers[0].username });
  if (typers.length === 2) return t('typing.twoTyping', { a: typers[0].username, b: typers[1].username });
  return t('typing.manyTyping');
}
