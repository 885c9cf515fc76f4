// The one button of the interface, in its three variants and three sizes.

import type { ButtonHTMLAttributes, Ref } from "react";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: "secondary" | "quiet" | "primary";
  size?: "md" | "lg" | "strip";
  ref?: Ref<HTMLButtonElement>;
}

export function Button({ variant = "secondary", size = "md", className, type = "button", ...rest }: ButtonProps) {
  const classes = ["btn", `btn-${variant}`];
  if (size !== "md") classes.push(`btn-${size}`);
  if (className) classes.push(className);
  return <button type={type} className={classes.join(" ")} {...rest} />;
}
