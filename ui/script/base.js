// Small helpers the whole page uses.

function el(id) {
  return document.getElementById(id);
}

function isRecord(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function textOf(value) {
  return value === undefined || value === null ? "" : String(value);
}

function errorText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return textOf(error);
}

// A figure from the account API; anything that is not a finite number counts as 0.
function numberOf(value) {
  const number = Number(value === undefined || value === null ? 0 : value);
  return Number.isFinite(number) ? number : 0;
}

function escapeHtml(value) {
  const text = textOf(value);
  if (!/[&<>"']/.test(text)) return text;
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}
