// SPDX-License-Identifier: MIT
// The one error the package throws for a pack that breaks a rule, a pack
// that cannot be written, or a pack on a server that changed: its message is
// the library's words for the same case.
export class PackError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "PackError";
    // Kept right when compiled for older targets, where extending Error
    // loses the prototype.
    Object.setPrototypeOf(this, new.target.prototype);
  }
}
