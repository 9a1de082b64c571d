// Saving a file the program made (an export): in the window it goes to the download folder
// under a name that never overwrites another; in a browser it is an ordinary download.
import { inWindow, invoke } from './bridge.js';

export async function saveFile(file) {
  if (inWindow) {
    const saved = await invoke('save_file', { fileName: file.fileName, data: file.data });
    return `Guardado en Descargas: ${saved.name}`;
  }
  const bytes = Uint8Array.from(atob(file.data), (c) => c.charCodeAt(0));
  const url = URL.createObjectURL(new Blob([bytes], { type: file.mediaType }));
  const link = document.createElement('a');
  link.href = url;
  link.download = file.fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
  return `Descargado: ${file.fileName}`;
}

// Runs an export command and saves what it answers: the sentence to show.
export function exportAndSave(command, args = {}) {
  return invoke(command, args).then(saveFile);
}
