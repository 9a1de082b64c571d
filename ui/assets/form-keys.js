// Enter in a form's field moves on to the next field instead of sending the form: a barcode
// scanner ends every code with Enter, and a half-filled form must not be saved by it. The form
// is saved by its button, or by Ctrl+Enter.
export function enterMovesOn(save) {
  return (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    const target = event.target;
    if (!(target instanceof HTMLInputElement || target instanceof HTMLSelectElement)) return;
    event.preventDefault();
    if (event.ctrlKey || event.metaKey) {
      save(event);
      return;
    }
    const fields = [...event.currentTarget.querySelectorAll('input, select, textarea, button[type="submit"]')]
      .filter((el) => !el.disabled && el.type !== 'hidden' && el.offsetParent !== null);
    fields[fields.indexOf(target) + 1]?.focus();
  };
}
