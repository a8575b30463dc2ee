// The assistant: its history at the chat service, its streamed answers and the "thinking"
// preference of this device.
import { get } from 'svelte/store';
import { rest } from '$core/api/rest-client';
import { chatBaseUrl } from '$core/api/service-config';
import { isRecord } from '$core/api/payload';
import { authToken } from '$core/stores';
import { streamAssistantChat as stream, type ChatTurn, type StreamCallbacks } from './assistant-stream';

export { renderAssistantInline, renderAssistantMarkdown } from './assistant-markdown';
export type { ChatTurn, StreamCallbacks } from './assistant-stream';

export const THINKING_KEY = 'lurix.thinking';

const isTurn = (value: unknown): value is ChatTurn =>
  isRecord(value) && (value.role === 'user' || value.role === 'assistant') && typeof value.content === 'string';

// Any failure is an empty history, silently.
export async function loadAssistantHistory(): Promise<ChatTurn[]> {
  try {
    const answer = await rest.get('/api/ai/lurix/history');
    const list = isRecord(answer) && Array.isArray(answer.messages) ? answer.messages : [];
    return list.filter(isTurn).map(({ role, content }) => ({ role, content }));
  } catch {
    return [];
  }
}

export async function clearAssistantHistory(): Promise<void> {
  try {
    await rest.delete('/api/ai/lurix/history');
  } catch {
    // The service keeps it until the next clear.
  }
}

export function getAssistantThinking(storage: () => Storage = () => localStorage): boolean {
  try {
    return storage().getItem(THINKING_KEY) === '1';
  } catch {
    return false;
  }
}

export function setAssistantThinking(on: boolean, storage: () => Storage = () => localStorage): void {
  try {
    storage().setItem(THINKING_KEY, on ? '1' : '0');
  } catch {
    // Lasts for this page.
  }
}

export function streamAssistantChat(
  messages: readonly ChatTurn[],
  think: boolean,
  callbacks: StreamCallbacks,
): { abort: () => void } {
  return stream(
    {
      fetch: (...args) => globalThis.fetch(...args),
      url: `${chatBaseUrl}/api/ai/lurix/chat`,
      token: () => get(authToken),
    },
    messages,
    think,
    callbacks,
  );
}
