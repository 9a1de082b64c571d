// The store logo for the printed receipt's header: scaled to fit 300 × 300, stored in the
// store record as a data URL (WebP, or JPEG where the engine cannot write WebP).
export const LOGO_ERROR = 'No se pudo procesar el logo. Intente con otra imagen.';
const MAX_SIDE = 300;
const QUALITY = 0.85;
// Larger files are not logos; decoding them could take the whole memory of a small till.
const MAX_FILE_BYTES = 15 * 1024 * 1024;

// The drawn size: a wide picture is brought to 300 wide, else a tall one to 300 high.
export function logoSize(width, height) {
  if (width >= height) {
    if (width > MAX_SIDE) return { width: MAX_SIDE, height: Math.round((height * MAX_SIDE) / width) };
  } else if (height > MAX_SIDE) {
    return { width: Math.round((width * MAX_SIDE) / height), height: MAX_SIDE };
  }
  return { width, height };
}

// "12.3": the size in KB of the image a data URL holds.
export function logoKb(dataUrl) {
  const base64 = dataUrl.slice(dataUrl.indexOf(',') + 1);
  const padding = base64.endsWith('==') ? 2 : base64.endsWith('=') ? 1 : 0;
  return ((base64.length * 0.75 - padding) / 1024).toFixed(1);
}

export async function prepareLogo(file) {
  try {
    if (!file || file.size > MAX_FILE_BYTES) throw new Error('archivo');
    const bitmap = await createImageBitmap(file);
    const size = logoSize(bitmap.width, bitmap.height);
    if (!size.width || !size.height) throw new Error('vacia');
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext('2d');
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(bitmap, 0, 0, size.width, size.height);
    bitmap.close?.();
    let url = canvas.toDataURL('image/webp', QUALITY);
    if (!url.startsWith('data:image/webp')) url = canvas.toDataURL('image/jpeg', QUALITY);
    return { dataUrl: url, width: size.width, height: size.height, kb: logoKb(url) };
  } catch {
    throw new Error(LOGO_ERROR);
  }
}
