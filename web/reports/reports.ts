// The report waiting for the user to send or drop it, and the sending of reports to the chat
// service's safety team.
import { readonly } from 'svelte/store';
import { isRecord } from '$core/api/payload';
import { rest as defaultRest, type RestShortcuts } from '$core/api/rest-client';
import { reportError } from '$core/report-error';
import { accountWritable, toasts } from '$core/stores';
import { translate } from '../i18n';

export type ReportTargetType = 'message_dm' | 'message_group' | 'message_channel' | 'profile' | 'server' | 'group';

export interface ReportTarget {
  targetType: ReportTargetType;
  targetId: number;
  subjectLabel?: string;
}

export const reportReasons = [
  'spam',
  'harassment',
  'hate',
  'inappropriate',
  'self_harm',
  'threats',
  'impersonation',
  'doxxing',
  'illegal',
  'other',
] as const;

export type ReportReason = (typeof reportReasons)[number];

export const reportDetailsMax = 1000;

export interface ReportBody {
  target_type: ReportTargetType;
  target_id: number;
  reason: ReportReason;
  details?: string;
}

export function createReports(rest: Pick<RestShortcuts, 'post'>) {
  const pending = accountWritable<ReportTarget | null>(null);

  function openReport(target: ReportTarget): void {
    if (!target.targetType || typeof target.targetId !== 'number') return;
    if (!Number.isFinite(target.targetId) || target.targetId <= 0) return;
    pending.set({ ...target });
  }

  const closeReport = (): void => pending.set(null);

  async function submitReport(body: ReportBody): Promise<boolean> {
    try {
      const answer = await rest.post('/api/reports', body);
      if (!isRecord(answer) || answer.success !== true) {
        toasts.push({ kind: 'danger', message: translate('toasts.errorGeneric') });
        return false;
      }
      const key = answer.duplicate === true ? 'reports.alreadySubmitted' : 'reports.submitted';
      toasts.push({ kind: 'success', message: translate(key) });
      return true;
    } catch (error) {
      reportError(error, 'toasts.errorGeneric');
      return false;
    }
  }

  return { reportContext: readonly(pending), openReport, closeReport, submitReport };
}

export type Reports = ReturnType<typeof createReports>;

export const reports: Reports = createReports(defaultRest);
export const { reportContext, openReport, closeReport, submitReport } = reports;
