import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '$core/api/rest-client';
import { toasts } from '$core/stores';
import { createReports } from './reports';

const body = { target_type: 'message_dm' as const, target_id: 7, reason: 'spam' as const };
const shown = () => get(toasts).map((t) => [t.kind, t.message]);

describe('reports', () => {
  beforeEach(() => toasts.clear());

  it('holds only targets with a type and an id above 0, the latest replacing the one before', () => {
    const reports = createReports({ post: vi.fn() });
    for (const targetId of [0, -3, Number.NaN, Number.POSITIVE_INFINITY, '5' as unknown as number]) {
      reports.openReport({ targetType: 'profile', targetId });
    }
    expect(get(reports.reportContext)).toBeNull();
    reports.openReport({ targetType: 'profile', targetId: 4, subjectLabel: 'Ada' });
    reports.openReport({ targetType: 'server', targetId: 9, subjectLabel: 'Lab' });
    expect(get(reports.reportContext)).toEqual({ targetType: 'server', targetId: 9, subjectLabel: 'Lab' });
    reports.openReport({ targetType: '' as never, targetId: 4 });
    expect(get(reports.reportContext)?.targetId).toBe(9);
    reports.closeReport();
    expect(get(reports.reportContext)).toBeNull();
  });

  it.each([
    [{ success: true, duplicate: false }, true, ['success', 'Report submitted. Thanks for letting us know.']],
    [{ success: true, duplicate: true }, true, ['success', "You've already reported this — we're on it."]],
    [{ success: false }, false, ['danger', 'Something went wrong.']],
    ['ok', false, ['danger', 'Something went wrong.']],
  ])('answer %j gives %s and its toast', async (answer, result, toast) => {
    const post = vi.fn().mockResolvedValue(answer);
    const reports = createReports({ post });
    expect(await reports.submitReport(body)).toBe(result);
    expect(post).toHaveBeenCalledWith('/api/reports', body);
    expect(shown()).toEqual([toast]);
  });

  it("shows a failed request's own text", async () => {
    const reports = createReports({ post: vi.fn().mockRejectedValue(new ApiError("That can't be reported.", 404)) });
    expect(await reports.submitReport(body)).toBe(false);
    expect(shown()).toEqual([['danger', "That can't be reported."]]);
  });
});
