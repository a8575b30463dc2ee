// The two pictures of a profile, each cropped to its own frame before upload.
export type PictureTarget = 'avatar' | 'banner';

export const pictureCrops: Readonly<
  Record<PictureTarget, { aspectRatio: number; roundPreview: boolean; maxOutputSize: number }>
> = {
  avatar: { aspectRatio: 1, roundPreview: true, maxOutputSize: 512 },
  banner: { aspectRatio: 4, roundPreview: false, maxOutputSize: 1280 },
};
