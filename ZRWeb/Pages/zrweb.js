// Checks the web front end's forms make before they are sent.

// True when the field (or one field of a group of that name) has a value;
// else says so and keeps the form.
function validateOneChoice(field) {
  if (!field) return true;
  var fields = field.length !== undefined && !field.tagName ? field : [field];
  for (var i = 0; i < fields.length; i++) {
    var f = fields[i];
    if ((f.type === "checkbox" || f.type === "radio") ? f.checked : f.value !== "") return true;
  }
  alert("Please fill in or choose one entry first.");
  return false;
}

// True when at least one check box of the form named prefix... is ticked.
function validateMultipleChoices(form, prefix) {
  prefix = prefix || "QVNAME";
  for (var i = 0; i < form.elements.length; i++) {
    var e = form.elements[i];
    if (e.type === "checkbox" && e.name.indexOf(prefix) === 0 && e.checked) return true;
  }
  alert("Please choose at least one message first.");
  return false;
}

// The two new passwords of a password form must agree.
function validatePasswords(form) {
  if (form.NEWPASSWORD.value !== form.CONFIRMPASSWORD.value) {
    alert("The two new passwords differ.");
    return false;
  }
  return true;
}
