// Feedback to the service's operators: a kind and a text, sent once at a time.
import { rest } from '$core/api/rest-client';
import { ApiError } from '$core/api/rest-client';
import { failureText } from '$core/report-error';
import { toasts } from '$core/stores';
import { translate } from '../i18n';
import { getAppVersion } from '../desktop';

export const feedbackTypes = ['bug', 'feature', 'general', 'praise'] as const;
export type FeedbackType = (typeof feedbackTypes)[number];
export const FEEDBACK_MAX_LENGTH = 2_000;
export const FEEDBACK_MIN_LENGTH = 5;

export const isFeedbackLongEnough = (text: string): boolean => text.trim().length >= FEEDBACK_MIN_LENGTH;

export interface FeedbackDeps {
  post: (path: string, body: unknown) => Promise<unknown>;
  // The client's version, when known.
  appVersion: () => Promise<string | null> | string | null;
}

export function createFeedback({ post, appVersion }: FeedbackDeps) {
  let sending = false;

  // True once the service took it.
  async function sendFeedback(type: FeedbackType, text: string): Promise<boolean> {
    if (sending) return false;
    const message = text.trim();
    if (!isFeedbackLongEnough(message)) {
      toasts.push({ kind: 'danger', message: translate('feedback.errorTooShort') });
      return false;
    }
    sending = true;
    try {
      const version = await appVersion();
      await post('/api/feedback', version ? { type, message, app_version: version } : { type, message });
      toasts.push({ kind: 'success', message: translate('feedback.sent') });
      return true;
    } catch (error) {
      const rateLimited = error instanceof ApiError && error.status === 429;
      toasts.push({
        kind: 'danger',
        message: rateLimited ? translate('feedback.errorRate') : failureText(error) || translate('toasts.errorGeneric'),
      });
      return false;
    } finally {
      sending = false;
    }
  }

  return { sendFeedback };
}

export const feedback = createFeedback({ post: (path, body) => rest.post(path, body), appVersion: getAppVersion });
